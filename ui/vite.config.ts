import { readFileSync } from "node:fs";
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig, type Plugin } from "vite";

const ENTRY = "src/main.ts";

// The shell serves index.html with a policy that names the hash of each inline script, so the
// page starts from exactly one inline boot script that imports the entry module and hands it
// the element it stands in. The entry is a script, not the HTML file, so that its `start`
// export survives the build; the HTML is written here around it. The build stamp beside it
// lets the shell tell builds apart.
function pageShell(): Plugin {
  return {
    name: "tunedesk-page-shell",
    apply: "build",
    generateBundle(_options, bundle) {
      const entry = Object.values(bundle).find((c) => c.type === "chunk" && c.isEntry);
      if (!entry || entry.type !== "chunk") throw new Error("the build has no entry module");
      const css = [...(entry.viteMetadata?.importedCss ?? [])];
      const preload = entry.imports;
      const head = [
        ...preload.map((f) => `<link rel="modulepreload" href="/${f}" />`),
        ...css.map((f) => `<link rel="stylesheet" href="/${f}" />`),
      ].join("\n    ");
      const boot =
        "<script>{const t=document.currentScript.parentElement;" +
        `import("/${entry.fileName}").then((m)=>m.start(t));}</script>`;
      const template = readFileSync(new URL("./page.html", import.meta.url), "utf8");
      this.emitFile({
        type: "asset",
        fileName: "index.html",
        source: template.replace("<!--head-->", head).replace("<!--boot-->", boot),
      });
      this.emitFile({
        type: "asset",
        fileName: "_app/version.json",
        source: JSON.stringify({ version: String(Date.now()) }),
      });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), pageShell()],
  build: {
    outDir: "build",
    emptyOutDir: true,
    assetsDir: "_app/immutable/assets",
    modulePreload: false,
    rolldownOptions: {
      input: ENTRY,
      // The boot script calls the entry's `start`, so its exports must survive.
      preserveEntrySignatures: "strict",
      // Names without content hashes: the program embeds the folder's files by name when it is
      // configured, and a rebuilt page must keep the same names for that list to hold.
      output: {
        entryFileNames: "_app/immutable/entry/app.js",
        chunkFileNames: "_app/immutable/chunks/[name].js",
        assetFileNames: "_app/immutable/assets/[name][extname]",
      },
    },
  },
});
