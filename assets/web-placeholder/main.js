// Stand-in page until the front end is built: opens "/ipc" with the secret from the address's
// fragment and shows the reply to get_state.
const secret = new URLSearchParams(location.hash.slice(1)).get("secret") ?? "";
const out = document.getElementById("state");
const ws = new WebSocket(`ws://${location.host}/ipc`);
ws.onopen = () => {
  ws.send(JSON.stringify({ t: "hello", secret }));
  ws.send(JSON.stringify({ t: "invoke", id: 1, cmd: "get_state", args: {} }));
};
ws.onmessage = (e) => {
  const m = JSON.parse(e.data);
  if (m.t === "reply" && m.id === 1) out.textContent = JSON.stringify(m.ok ? m.value : m.error, null, 2);
};
ws.onclose = () => { out.textContent += "\n(disconnected)"; };
