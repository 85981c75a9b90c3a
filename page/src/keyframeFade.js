// The views' cross-fade, run as style animations: each fade gets a keyframe rule of its own, with
// a step for about every 16.7 ms, in a style element that the page inserts at run time. Svelte
// only times the transition (no css or tick is returned), so the rule alone moves the opacity.

const frameMs = 1000 / 60;
let styleElement;
let nextRule = 0;

function sheet() {
  if (!styleElement || !styleElement.isConnected) {
    styleElement = document.createElement("style");
    document.head.appendChild(styleElement);
  }
  return styleElement.sheet;
}

// The keyframe rule's text for a linear fade from one opacity to another.
export function fadeKeyframes(name, from, to, duration) {
  const steps = Math.max(1, Math.ceil(duration / frameMs));
  let text = `@keyframes ${name} {\n`;
  for (let i = 0; i <= steps; i += 1) {
    const t = i / steps;
    const opacity = from + (to - from) * t;
    text += `${(t * 100).toFixed(4)}% { opacity: ${+opacity.toFixed(6)}; }\n`;
  }
  return text + "}";
}

// A Svelte transition: `in:keyframeFade={{ delay, duration }}` or `out:keyframeFade={...}`.
// An arriving view is held at opacity 0 through the delay; a leaving one keeps its end state until
// it is removed.
export function keyframeFade(node, { delay = 0, duration = 300 } = {}, { direction } = {}) {
  const opacity = +getComputedStyle(node).opacity;
  const arriving = direction !== "out";
  const name = `orlin-fade-${nextRule++}`;
  const target = sheet();
  target.insertRule(fadeKeyframes(name, arriving ? 0 : opacity, arriving ? opacity : 0, duration),
    target.cssRules.length);
  node.style.animation = `${name} ${duration}ms linear ${delay}ms both`;
  node.addEventListener(
    "animationend",
    (event) => {
      if (event.animationName !== name) return;
      const rules = target.cssRules;
      for (let i = rules.length - 1; i >= 0; i -= 1) {
        if (rules[i].name === name) target.deleteRule(i);
      }
      if (arriving) node.style.animation = "";
    },
  );
  return { delay, duration };
}
