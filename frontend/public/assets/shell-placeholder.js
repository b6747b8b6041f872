// Stands in for the front end until it arrives: proves the native bridge by subscribing the page to
// the service's state events and shows the outcome.
const status = document.getElementById("bridge-status");
const host = window.webkit?.messageHandlers?.quillmereHost;

async function connect() {
  if (!host || typeof host.postMessage !== "function") throw new Error("The Desktop host connection is unavailable.");
  await host.postMessage({ command: "host_subscribe", channel: "desktop:state-changed" });
}

connect().then(
  () => {
    status.textContent = "Native bridge connected.";
    status.className = "connected";
  },
  (error) => {
    status.textContent = String(error?.message ?? error);
    status.className = "failed";
  },
);
