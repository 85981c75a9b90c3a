// The built page in a real Chromium against a stand-in shell: the document, layout, colours,
// spinners, the name field and screenshots of both views in both colour schemes.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { localFileAddress } from "../../tests/support/local-file.js";
import {
  artifactsDir,
  distDir,
  inlineScripts,
  launchBrowser,
  makeVideo,
  messages,
  openPage,
  queue,
  settle,
  startServer,
  waitPending,
} from "./support.js";

let server;
let browser;
let video;

before(async () => {
  assert.ok(existsSync(join(distDir, "index.html")), `the page is not built: no ${distDir}/index.html`);
  server = await startServer();
  video = makeVideo();
  server.allow(video.path);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  video?.remove();
});

async function clickSelect(page) {
  await page.getByRole("button", { name: "Select a video" }).click();
  await waitPending(page, "openFileDialog");
}

// Picks the test video and gives it its default name; resolves once the view has settled.
async function showVideo(page, name = "white square") {
  await clickSelect(page);
  await settle(page, "openFileDialog", video.path);
  await waitPending(page, "output_name");
  await settle(page, "output_name", name);
  await page.waitForFunction(
    () => document.querySelectorAll("section > div").length === 1 && document.querySelector("video"),
  );
  await page.waitForFunction(() => getComputedStyle(document.querySelector("section > div")).opacity === "1");
}

const style = (page, selector, property, pseudo = null) =>
  page.evaluate(([s, p, ps]) => getComputedStyle(document.querySelector(s), ps)[p], [selector, property, pseudo]);
const rect = (locator) => locator.evaluate((e) => e.getBoundingClientRect().toJSON());

function assertNear(actual, expected, what, tolerance = 0.5) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`);
}

describe("document", () => {
  test("runs under the policy with its one inline start script and shows the window with the first view", async () => {
    const html = readFileSync(join(distDir, "index.html"), "utf8");
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="utf-8"/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1"/);
    assert.match(html, /<meta http-equiv="content-security-policy" content="" \/>/);
    assert.doesNotMatch(html, /<title>/);
    assert.equal(inlineScripts(html).length, 1);
    assert.match(html, /<main><script type="module">[^<]*<\/script><\/main>/);
    for (const js of readdirSync(join(distDir, "assets")).filter((f) => f.endsWith(".js"))) {
      assert.match(html, new RegExp(`<link rel="modulepreload" href="/assets/${js}"`));
    }

    const { page, problems } = await openPage(browser, server);
    assert.equal(await page.evaluate(() => window.__standIn.shownWith), "Select a video");
    const log = await messages(page);
    assert.deepEqual(
      log.filter((m) => m.type === "listen"),
      [{ type: "listen", event: "fs-change", windowLabel: null, id: log.find((m) => m.type === "listen").id }],
    );
    assert.equal(log.filter((m) => m.type === "showWindow").length, 1);
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    assert.match(await style(page, "html", "fontFamily"), /^Inter, ui-sans-serif, system-ui,.* "Noto Color Emoji"$/);
    assert.equal(await style(page, "html", "lineHeight"), "24px");
    assert.deepEqual(problems, []);
    // Nothing is fetched beyond the page's own files (no fonts), except the browser's site icon.
    const built = new Set(["/", "/favicon.ico", ...readdirSync(join(distDir, "assets")).map((f) => `/assets/${f}`)]);
    assert.deepEqual(
      server.requested.filter((p) => !built.has(p)),
      [],
    );
    await page.close();
  });

  test("a script that the policy does not admit does not run", async () => {
    const { page } = await openPage(browser, server);
    const ran = await page.evaluate(async () => {
      window.__injected = false;
      const s = document.createElement("script");
      s.textContent = "window.__injected = true";
      document.body.append(s);
      await new Promise((r) => setTimeout(r, 50));
      return window.__injected;
    });
    assert.equal(ran, false);
    await page.close();
  });
});

describe("colours", () => {
  const schemes = {
    light: {
      root: ["rgb(250, 250, 250)", "rgb(0, 0, 0)"],
      hoverButton: "rgb(212, 212, 216)",
      disabled: ["rgb(228, 228, 231)", "rgb(161, 161, 170)"],
      fieldset: "rgb(161, 161, 170)",
      row: "rgb(228, 228, 231)",
    },
    dark: {
      root: ["rgb(39, 39, 42)", "rgb(244, 244, 245)"],
      hoverButton: "rgb(63, 63, 70)",
      disabled: ["rgb(63, 63, 70)", "rgb(113, 113, 122)"],
      fieldset: "rgb(82, 82, 91)",
      row: "rgb(63, 63, 70)",
    },
  };
  for (const [scheme, c] of Object.entries(schemes)) {
    test(`${scheme} scheme`, async () => {
      const { page } = await openPage(browser, server, { colorScheme: scheme });
      await showVideo(page);
      assert.deepEqual([await style(page, "html", "backgroundColor"), await style(page, "html", "color")], c.root);
      assert.equal(await style(page, "input:not([type])", "backgroundColor"), c.root[0]);

      const select = page.getByRole("button", { name: "Select a video" });
      assert.equal(await select.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(45, 170, 225)");
      assert.equal(await select.evaluate((e) => getComputedStyle(e).color), "rgb(0, 0, 0)");
      assert.equal(await select.evaluate((e) => getComputedStyle(e).fontWeight), "700");
      assert.equal(await select.evaluate((e) => getComputedStyle(e).borderTopStyle), "none");
      await select.hover();
      assert.equal(await select.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(247, 145, 34)");

      const reset = page.getByRole("button", { name: "Reset" });
      assert.deepEqual(
        await reset.evaluate((e) => [
          getComputedStyle(e).backgroundColor,
          getComputedStyle(e).color,
          getComputedStyle(e).borderTopColor,
        ]),
        [...c.disabled, "rgba(0, 0, 0, 0)"],
      );
      await page.locator("input[name=output-name]").fill("edited");
      assert.equal(await reset.isEnabled(), true);
      assert.equal(await reset.evaluate((e) => getComputedStyle(e).borderTopColor), "rgb(82, 82, 91)");
      assert.equal(await reset.evaluate((e) => getComputedStyle(e).backgroundColor), "rgba(0, 0, 0, 0)");
      await reset.hover();
      assert.equal(await reset.evaluate((e) => getComputedStyle(e).backgroundColor), c.hoverButton);

      assert.equal(await style(page, ".form-fieldset", "borderTopColor"), c.fieldset);
      assert.equal(await style(page, ".form-legend", "fontWeight"), "500");
      const checked = page.locator("input[name=model]:checked");
      assert.equal(await checked.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(45, 170, 225)");
      assert.equal(await checked.evaluate((e) => getComputedStyle(e).borderTopColor), "rgb(45, 170, 225)");
      assert.equal(await checked.evaluate((e) => getComputedStyle(e).boxShadow), `${c.root[0]} 0px 0px 0px 2px inset`);
      const row = page.locator("label", { hasText: "Cover (Zoom)" });
      await row.hover();
      assert.equal(await row.evaluate((e) => getComputedStyle(e).backgroundColor), c.row);
      await page.close();
    });
  }
});

describe("layout", () => {
  test("the message stands directly beside the button, in the middle of the window", async () => {
    const { page } = await openPage(browser, server);
    await clickSelect(page);
    await settle(page, "openFileDialog", ["/v/a.mp4", "/v/b.mp4"]);
    const message = page.getByText("Please select only one file");
    await message.waitFor();
    const button = await rect(page.getByRole("button", { name: "Select a video" }));
    const text = await rect(message);
    assertNear(text.left, button.right, "message left edge");
    assertNear(text.top + text.height / 2, button.top + button.height / 2, "message centre line");
    assertNear((button.left + text.right) / 2, 400, "row centre");
    assertNear(button.top + button.height / 2, 300, "button centre line");

    // After a pick and an fs-change the newer message takes its place.
    await showVideo(page);
    await page.evaluate(() => window.__standIn.fsChange());
    await page.getByText("The active file was modified/removed").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("section > div").length === 1);
    assert.equal(await page.getByText("Please select only one file").count(), 0);
    await page.close();
  });

  test("the preview box is 3:2 for every model and fits the picture by the crop mode", async () => {
    const { page } = await openPage(browser, server);
    await showVideo(page);
    const box = page.locator("video").locator("..");
    await page.waitForFunction(() => document.querySelector("video").readyState >= 2, null, { timeout: 10_000 });
    const v = page.locator("video");
    assert.equal(await v.evaluate((e) => e.controls && !e.autoplay && !e.muted && e.paused), true);
    assert.equal(await v.getAttribute("src"), localFileAddress(video.path, server.localFileBase));

    for (const model of ["Orlin - 96x64", "Orlin 2 - 216x135", "Zizevudor - 64x64"]) {
      await page.getByText(model).click();
      const r = await rect(box);
      assertNear(r.width / r.height, 1.5, `box ratio for ${model}`, 0.01);
    }
    const r = await rect(box);
    assertNear(r.width, (800 - 16 - 8) / 2, "box width");

    // Pixels of the box: a point on the left edge (black bar or picture) and one on the top
    // edge (red band or cut off).
    const sample = async () => {
      const png = (await box.screenshot()).toString("base64");
      return page.evaluate(
        async ([data, points]) => {
          const img = new Image();
          img.src = `data:image/png;base64,${data}`;
          await img.decode();
          const canvas = new OffscreenCanvas(img.width, img.height);
          const g = canvas.getContext("2d");
          g.drawImage(img, 0, 0);
          return points.map(([x, y]) => {
            const [red, green, blue] = g.getImageData(Math.round(x * img.width), Math.round(y * img.height), 1, 1).data;
            return red > 200 && green > 200 && blue > 200
              ? "white"
              : red > 150 && green < 100
                ? "red"
                : red < 40 && green < 40 && blue < 40
                  ? "black"
                  : `${red},${green},${blue}`;
          });
        },
        [
          png,
          [
            [0.05, 0.35],
            [0.5, 0.02],
          ],
        ],
      );
    };
    const fits = {
      "Contain (Letterbox)": ["contain", ["black", "red"]],
      "Cover (Zoom)": ["cover", ["white", "white"]],
      "Fill (Stretch)": ["fill", ["white", "red"]],
    };
    for (const [crop, [fit, pixels]] of Object.entries(fits)) {
      await page.getByText(crop).click();
      assert.equal(await v.evaluate((e) => getComputedStyle(e).objectFit), fit);
      assert.deepEqual(await sample(), pixels, `pixels for ${crop}`);
    }
    await page.close();
  });

  test("the preview starts again from the top each time it ends", async () => {
    const { page } = await openPage(browser, server);
    await showVideo(page);
    const v = page.locator("video");
    // The one-second clip, played through twice: each end brings it back to the start, playing.
    const rounds = await v.evaluate(
      (e) =>
        new Promise((done, fail) => {
          const seen = [];
          e.addEventListener("ended", () => seen.push({ endedAt: e.currentTime }));
          e.addEventListener("playing", () => {
            if (seen.length > 0 && seen.at(-1).playingAt === undefined) {
              seen.at(-1).playingAt = e.currentTime;
              if (seen.length === 2) done(seen);
            }
          });
          setTimeout(() => fail(new Error(`after 10 s: ${JSON.stringify(seen)}, time ${e.currentTime}`)), 10_000);
          e.play().catch(fail);
        }),
    );
    for (const round of rounds) {
      assert.ok(round.playingAt < 0.3, JSON.stringify(rounds));
    }
    assert.equal(await v.evaluate((e) => e.loop), false);

    // A player that stands on its last frame, playing, without "ended" and without further time
    // updates, has come to the end too; one standing earlier in the file is left alone. The
    // element is made to report such a state, which this browser does not reach by itself.
    const afterStanding = (statedDuration) =>
      v.evaluate(
        (e, statedDuration) =>
          new Promise((done) => {
            e.pause();
            let setTo;
            const stand = { duration: () => statedDuration, currentTime: () => 0.5, paused: () => false };
            for (const [name, get] of Object.entries(stand)) {
              Object.defineProperty(e, name, { configurable: true, get, set: (value) => (setTo = value) });
            }
            e.dispatchEvent(new Event("timeupdate"));
            setTimeout(() => {
              for (const name of Object.keys(stand)) {
                delete e[name];
              }
              e.pause();
              done(setTo ?? null);
            }, 1500);
          }),
        statedDuration,
      );
    assert.equal(await afterStanding(0.52), 0, "a preview standing on its end starts again");
    assert.equal(await afterStanding(1), null, "a preview standing mid-way is left alone");
    await page.close();
  });

  test("a first pick cross-fades the views, the leaving button still turning", async () => {
    const { page } = await openPage(browser, server);
    await clickSelect(page);
    const during = await page.evaluate(async (path) => {
      window.__standIn.settle("openFileDialog", path);
      // Wait for both fades to start, then hold every animation half-way through the fade-out, so
      // a slow machine cannot carry the views past the moment under test.
      let views = [];
      for (let i = 0; i < 500; i++) {
        await new Promise((r) => setTimeout(r, 10));
        views = [...document.querySelectorAll("section > div")];
        // The leaving view's fade has keyframes; the arriving view's hold has begun.
        const fading = views.length === 2 && views[0].getAnimations().some((a) => a.effect.getKeyframes().length > 0);
        if (fading && views[1].getAnimations().length > 0) break;
      }
      const animations = document.getAnimations();
      for (const animation of animations) {
        animation.pause();
        animation.currentTime = 150;
      }
      const leavingButton = views[0].querySelector("button");
      const seen = {
        count: views.length,
        order: views.map((v) => (v.querySelector("video") ? "video" : "empty")),
        arriving: getComputedStyle(views[1]).opacity,
        leaving: Number(getComputedStyle(views[0]).opacity),
        leavingDisabled: leavingButton.disabled,
        leavingSpinner: getComputedStyle(leavingButton.querySelector("svg")).display,
        // The fades run as the framework's animations: the leaving view's in steps, the arriving
        // view's hold at opacity 0 as long as that fade.
        fades: views.map((v) =>
          v.getAnimations().map((a) => ({
            duration: a.effect.getTiming().duration,
            steps: a.effect.getKeyframes().length,
            from: a.effect.getKeyframes().at(0).opacity,
            to: a.effect.getKeyframes().at(-1).opacity,
          })),
        ),
      };
      for (const animation of animations) animation.play();
      return seen;
    }, video.path);
    assert.equal(during.count, 2);
    assert.deepEqual(during.order, ["empty", "video"]);
    assert.equal(during.arriving, "0");
    assert.ok(during.leaving > 0 && during.leaving < 1, `leaving opacity ${during.leaving}`);
    assert.equal(during.leavingDisabled, true);
    assert.equal(during.leavingSpinner, "block");
    // 300 ms at about one step per 16.7 ms; the arriving view held at opacity 0 meanwhile.
    assert.deepEqual(during.fades, [
      [{ duration: 300, steps: 19, from: "1", to: "0" }],
      [{ duration: 300, steps: 2, from: "0", to: "0" }],
    ]);
    await page.waitForFunction(() => document.querySelectorAll("section > div").length === 1);
    await page.waitForFunction(() => getComputedStyle(document.querySelector("section > div")).opacity === "1");
    assert.equal(await page.getByRole("button", { name: "Select a video" }).isEnabled(), true);
    await page.close();
  });
});

describe("spinners and disabled buttons", () => {
  test("while converting the spinner turns in the middle of the window and Convert stays grey on hover", async () => {
    const { page } = await openPage(browser, server);
    await showVideo(page);
    const convert = page.getByRole("button", { name: "Convert" });
    const spinner = convert.locator("svg");
    assert.equal(await spinner.evaluate((e) => getComputedStyle(e).display), "none");
    await convert.click();
    await waitPending(page, "saveFileDialog");
    await settle(page, "saveFileDialog", "/out/white square.pxf");
    await waitPending(page, "convert");

    assert.equal(await convert.isDisabled(), true);
    assert.equal(await spinner.getAttribute("aria-label"), "loading");
    const s = await rect(spinner);
    assert.deepEqual(await spinner.evaluate((e) => [getComputedStyle(e).width, getComputedStyle(e).height]), [
      "24px",
      "24px",
    ]);
    assertNear(s.left + s.width / 2, 400, "spinner centre x");
    assertNear(s.top + s.height / 2, 300, "spinner centre y");
    assert.equal(await spinner.locator("path").evaluate((e) => getComputedStyle(e).stroke), "rgb(161, 161, 170)");
    const animation = await spinner.evaluate((e) => {
      const [a] = e.getAnimations();
      return {
        duration: a.effect.getTiming().duration,
        iterations: a.effect.getTiming().iterations,
        easing: getComputedStyle(e).animationTimingFunction,
      };
    });
    assert.deepEqual(animation, { duration: 1000, iterations: Infinity, easing: "linear" });
    assert.equal(await convert.innerText(), "Convert");

    const grey = () => convert.evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
    assert.deepEqual(await grey(), ["rgb(228, 228, 231)", "rgb(161, 161, 170)"]);
    await convert.hover();
    assert.deepEqual(await grey(), ["rgb(228, 228, 231)", "rgb(161, 161, 170)"]);
    // Every other control stays usable, but Enter in the name field submits nothing more.
    assert.equal(await page.getByRole("button", { name: "Select a video" }).isEnabled(), true);
    assert.equal(await page.getByText("Zizevudor - 64x64").isEnabled(), true);
    assert.equal(await page.getByRole("button", { name: "Reset" }).isDisabled(), true);
    await page.locator("input[name=output-name]").press("Enter");
    await page.getByText("Zizevudor - 64x64").click();
    const sent = await messages(page);
    assert.equal(sent.filter((m) => m.type === "saveFileDialog").length, 1);
    assert.equal(sent.filter((m) => m.type === "command" && m.name.startsWith("convert")).length, 1);

    await settle(page, "convert", null);
    await page.waitForFunction(() => !document.querySelector("form > button").disabled);
    assert.equal(await spinner.evaluate((e) => getComputedStyle(e).display), "none");
    await page.close();
  });

  test("while the dialog is up the select button turns its spinner in its centre and keeps its size", async () => {
    const { page } = await openPage(browser, server);
    const button = page.locator("main button");
    const before = await rect(button);
    await clickSelect(page);
    assert.equal(await button.isDisabled(), true);
    const during = await rect(button);
    assert.deepEqual([during.width, during.height], [before.width, before.height]);
    const s = await rect(button.locator("svg"));
    assertNear(s.left + s.width / 2, during.left + during.width / 2, "spinner centre x");
    assertNear(s.top + s.height / 2, during.top + during.height / 2, "spinner centre y");
    assert.equal(await button.locator("span").evaluate((e) => getComputedStyle(e).visibility), "hidden");
    await button.hover();
    assert.equal(await button.evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(228, 228, 231)");
    await settle(page, "openFileDialog", null);
    await page.waitForFunction(() => !document.querySelector("main button").disabled);
    await page.close();
  });
});

describe("output name", () => {
  test("takes at most 46 characters, must not be empty, and accepts any character", async () => {
    const { page } = await openPage(browser, server);
    await showVideo(page);
    const field = page.locator("input[name=output-name]");
    assert.equal(await field.inputValue(), "white square");
    assert.deepEqual(
      // Apart from the class that scopes the component's own style rules.
      await field.evaluate((e) =>
        Object.fromEntries([...e.attributes].filter((a) => a.name !== "class").map((a) => [a.name, a.value])),
      ),
      {
        name: "output-name",
        required: "",
        minlength: "1",
        maxlength: "46",
        autocorrect: "off",
        autocomplete: "off",
        spellcheck: "false",
        pattern: "[\\w\\.- ]+",
      },
    );
    const reset = page.getByRole("button", { name: "Reset" });
    assert.equal(await reset.isDisabled(), true);

    await field.fill("");
    await field.pressSequentially("x".repeat(50));
    assert.equal((await field.inputValue()).length, 46);
    assert.equal(await reset.isEnabled(), true);
    await reset.click();
    assert.equal(await field.inputValue(), "white square");
    assert.equal(await reset.isDisabled(), true);

    await field.fill("");
    await page.getByRole("button", { name: "Convert" }).click();
    assert.equal(await field.evaluate((e) => e.validity.valueMissing), true);
    // Enter in the field submits too, through the same validation.
    await field.press("Enter");
    assert.equal((await messages(page)).filter((m) => m.type === "saveFileDialog").length, 0);

    // The pattern attribute cannot be compiled, so it restricts nothing.
    await field.fill("a/b\\c:*?");
    await field.press("Enter");
    await waitPending(page, "saveFileDialog");
    const save = (await messages(page)).find((m) => m.type === "saveFileDialog");
    assert.deepEqual(save, {
      type: "saveFileDialog",
      defaultPath: "a/b\\c:*?",
      filters: [{ name: ".pxf", extensions: ["pxf"] }],
    });
    await page.close();
  });
});

describe("screenshots", () => {
  for (const scheme of ["light", "dark"]) {
    test(`both views in the ${scheme} scheme`, async () => {
      mkdirSync(artifactsDir, { recursive: true });
      const { page } = await openPage(browser, server, { colorScheme: scheme });
      await queue(page, "openFileDialog", ["/v/a.mp4", "/v/b.mp4"]);
      await page.getByRole("button", { name: "Select a video" }).click();
      await page.getByText("Please select only one file").waitFor();
      await page.screenshot({ path: join(artifactsDir, `empty-view-${scheme}.png`) });
      await showVideo(page);
      await page.waitForFunction(() => document.querySelector("video").readyState >= 2, null, { timeout: 10_000 });
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(artifactsDir, `video-view-${scheme}.png`) });
      await page.close();
    });
  }
});
