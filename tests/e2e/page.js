// The program's page as a user sees it: its buttons, radios and name field, found by their
// visible texts, and the waits that tell when a view has settled or a conversion has ended.
import { waitFor } from "./harness.js";

export const Model = { Tv96x64: "Orlin - 96x64", Tv240x135: "Orlin 2 - 216x135", Tv64x64: "Zizevudor - 64x64" };
export const Crop = { Contain: "Contain (Letterbox)", Cover: "Cover (Zoom)", Fill: "Fill (Stretch)" };
export const changedMessage = "The active file was modified/removed";

const byText = (tag, text) => `//${tag}[normalize-space(.)=${JSON.stringify(text)}]`;

export const selectButton = (session) => session.findByXPath(byText("button", "Select a video"));
export const convertButton = (session) => session.findByXPath(byText("button", "Convert"));
export const nameField = (session) => session.find('input[name="output-name"]');
const radio = (session, label) => session.findByXPath(`${byText("label", label)}//input[@type="radio"]`);

// The views stand in the page's section; during a cross-fade both do. A view has settled when
// it stands alone at full opacity.
export const settledViewName = `
  const views = document.querySelectorAll("section > div");
  if (views.length !== 1 || getComputedStyle(views[0]).opacity !== "1") return null;
  return views[0].querySelector("video") ? "video" : "empty";`;

export function waitForView(session, view, timeoutMs = 30_000) {
  return waitFor(`the ${view} view`, async () => (await session.execute(settledViewName)) === view, { timeoutMs });
}

export async function messageText(session) {
  return session.execute(`return document.querySelector("section > div p")?.textContent ?? null`);
}

export async function choose(session, { model, crop }) {
  for (const label of [model, crop].filter(Boolean)) {
    const input = await radio(session, label);
    // The label row is what a user clicks; the radio follows it.
    await session.click(await session.findByXPath(byText("label", label)));
    await waitFor(`the radio "${label}" checked`, () => session.property(input, "checked"));
  }
}

// Records, from now on, each change of the Convert button's disabled state with its time, so
// that a conversion too quick to be seen between two driver calls is still noticed.
export async function watchConvertButton(session) {
  await session.execute(
    `const button = arguments[0];
     const log = (window.__convertStates = [{ disabled: button.disabled, at: performance.now() }]);
     new MutationObserver(() => log.push({ disabled: button.disabled, at: performance.now() }))
       .observe(button, { attributes: true, attributeFilter: ["disabled"] });`,
    [await convertButton(session)],
  );
}

// Resolves once a conversion recorded by watchConvertButton has started and ended, with the
// page times of its start and end.
export async function waitConversionEnd(session, timeoutMs = 120_000) {
  return waitFor(
    "the conversion to end",
    async () => {
      const states = await session.execute("return window.__convertStates");
      const start = states.findIndex((s) => s.disabled);
      const end = states.findIndex((s, i) => i > start && !s.disabled);
      return start >= 0 && end > start ? { startedAt: states[start].at, endedAt: states[end].at } : null;
    },
    { timeoutMs, intervalMs: 100 },
  );
}

// Picks a video through the open dialog, answered from the answers file, and waits for its view.
export async function pickVideo(app, path) {
  app.answerDialogs({ open: path });
  await app.session.click(await waitFor("the select button", () => selectButton(app.session)));
  await waitForView(app.session, "video");
}
