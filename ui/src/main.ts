import { mount } from "svelte";
import "./app.css";
import Root from "./Root.svelte";

/** Called by the boot script of index.html with the element that holds it. */
export function start(target: Element): void {
  mount(Root, { target });
}
