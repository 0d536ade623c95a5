import "@fontsource-variable/inter";
import "@fontsource-variable/jetbrains-mono";
import "./app/app.css";
import "./app/modules";
import { start_page } from "./boot/entry";

start_page(document.getElementById("root")!);
