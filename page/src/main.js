// The page's entry: the document's start script calls start with its main element.
import { mount } from "svelte";
import AppLayout from "./AppLayout.svelte";
import ConverterPage from "./ConverterPage.svelte";
import { connectFlows } from "./flows.js";

export function start(target) {
  connectFlows();
  mount(AppLayout, { target, props: { page: ConverterPage } });
}
