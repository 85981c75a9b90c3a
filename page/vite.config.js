import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// The shell admits only the script files and the document's one inline start script by their
// hashes, so the document is written here from the bundle instead of by Vite's HTML pipeline,
// which would add a script of its own.
function pageDocument() {
  return {
    name: "orlin-page-document",
    apply: "build",
    generateBundle(_options, bundle) {
      const entries = Object.values(bundle).filter((f) => f.type === "chunk" && f.isEntry);
      if (entries.length !== 1) {
        this.error(`expected one entry chunk, found ${entries.length}`);
      }
      const entry = entries[0];
      const preloads = [entry.fileName, ...entry.imports];
      const styles = [...(entry.viteMetadata?.importedCss ?? [])];
      for (const name of entry.imports) {
        for (const css of bundle[name]?.viteMetadata?.importedCss ?? []) {
          styles.push(css);
        }
      }
      const start = `import { start } from "/${entry.fileName}";\n` + `start(document.querySelector("main"));\n`;
      const html = [
        "<!doctype html>",
        '<html lang="en">',
        "  <head>",
        '    <meta charset="utf-8" />',
        '    <meta name="viewport" content="width=device-width, initial-scale=1" />',
        '    <meta http-equiv="content-security-policy" content="" />',
        ...preloads.map((f) => `    <link rel="modulepreload" href="/${f}" />`),
        ...styles.map((f) => `    <link rel="stylesheet" href="/${f}" />`),
        "  </head>",
        "  <body>",
        `    <main><script type="module">${start}</script></main>`,
        "  </body>",
        "</html>",
        "",
      ].join("\n");
      this.emitFile({ type: "asset", fileName: "index.html", source: html });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), pageDocument()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // Everything the page needs is a file of its own; nothing is inlined as a data URL.
    assetsInlineLimit: 0,
    rollupOptions: {
      input: "src/main.js",
      preserveEntrySignatures: "exports-only",
    },
  },
  test: {
    include: ["src/**/*.test.js"],
    environment: "node",
  },
});
