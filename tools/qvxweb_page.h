// qvxweb's page: the node list, the caller log's tail and a node's screen in
// xterm.js, and the login form a request without the token gets. Scripts come
// from this server alone (the page's Content-Security-Policy); every text of a
// door or a caller goes into the page as text, never as markup.
#pragma once

#include <string>

namespace qvxweb {

inline constexpr const char* PAGE_HTML = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>qvxweb: the board's nodes</title>
<link rel="stylesheet" href="/xterm.css">
<link rel="stylesheet" href="/page.css">
</head>
<body>
<header><h1>The board's nodes</h1><span id="state">connecting</span></header>
<main>
<section id="left">
<table id="nodes">
<thead><tr><th>Node</th><th>Caller</th><th>Speed</th><th>Minutes left</th><th>Door</th><th>Line</th><th>Idle</th></tr></thead>
<tbody></tbody>
</table>
<p id="nonodes">No door serves its console here.</p>
<h2>Caller log</h2>
<pre id="log"></pre>
</section>
<section id="right">
<div id="viewbar"><span id="viewing">Open a node from the list to watch it.</span>
<span id="keyboard"></span><button id="closeview" hidden>Close</button></div>
<div id="screen"></div>
<p id="help">Click the screen and type: the keys go to the door as its local keyboard's
(F2 throws the caller off, F10 chats, Alt-H pages the status lines).</p>
</section>
</main>
<script src="/xterm.js"></script>
<script src="/page.js"></script>
</body>
</html>
)HTML";

inline constexpr const char* PAGE_CSS = R"CSS(
body { font-family: sans-serif; margin: 0; background: #f4f4f4; color: #111; }
header { display: flex; gap: 1em; align-items: baseline; padding: 0.4em 1em; background: #004; color: #fff; }
header h1 { font-size: 1.2em; margin: 0; }
main { display: flex; gap: 1em; padding: 1em; align-items: flex-start; }
#left { flex: 1 1 30em; min-width: 24em; }
#right { flex: 0 0 auto; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; white-space: nowrap; }
tbody tr { cursor: pointer; }
tbody tr:hover { background: #eef; }
tbody tr.open { background: #dde; }
#log { background: #000; color: #aaa; padding: 0.5em; max-height: 24em; overflow: auto; font-size: 0.85em; }
#viewbar { display: flex; gap: 1em; align-items: center; margin-bottom: 0.4em; }
#keyboard { font-weight: bold; }
#screen { background: #000; padding: 4px; display: inline-block; }
#help { font-size: 0.85em; color: #444; max-width: 48em; }
)CSS";

inline constexpr const char* PAGE_JS = R"JS('use strict';
const $ = (id) => document.getElementById(id);
// The PC's sixteen colours, so that the screen looks as the local console draws it.
const PC_COLOURS = {
  foreground: '#aaaaaa', background: '#000000', cursor: '#aaaaaa',
  black: '#000000', blue: '#0000aa', green: '#00aa00', cyan: '#00aaaa',
  red: '#aa0000', magenta: '#aa00aa', yellow: '#aa5500', white: '#aaaaaa',
  brightBlack: '#555555', brightBlue: '#5555ff', brightGreen: '#55ff55', brightCyan: '#55ffff',
  brightRed: '#ff5555', brightMagenta: '#ff55ff', brightYellow: '#ffff55', brightWhite: '#ffffff',
};
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock', 'Dead']);

let socket = null;
let failures = 0;
let viewing = null;
let nodes = [];
let nodesAt = Date.now();

const term = new Terminal({
  cols: 80, rows: 25, scrollback: 0, theme: PC_COLOURS, drawBoldTextInBrightColors: true,
  fontFamily: '"DejaVu Sans Mono", "Liberation Mono", monospace', fontSize: 16, cursorBlink: false,
});
term.open($('screen'));
term.attachCustomKeyEventHandler((event) => {
  if (event.type !== 'keydown' || MODIFIER_KEYS.has(event.key)) return false;
  event.preventDefault();
  if (viewing) send({ type: 'key', key: event.key, shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey });
  return false;
});

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function duration(seconds) {
  seconds = Math.max(0, Math.floor(seconds));
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return m >= 60 ? `${Math.floor(m / 60)}h ${m % 60}m` : `${m}:${String(s).padStart(2, '0')}`;
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
}

function showNodes() {
  const body = document.querySelector('#nodes tbody');
  body.replaceChildren();
  const passed = (Date.now() - nodesAt) / 1000;
  for (const n of nodes) {
    const row = document.createElement('tr');
    row.dataset.name = n.name;
    if (n.name === viewing) row.className = 'open';
    const known = n.mode !== undefined;
    cell(row, known && n.node ? String(n.node) : n.name);
    cell(row, known ? n.caller : '');
    cell(row, known && n.bps ? String(n.bps) : '');
    cell(row, known ? String(n.minutesLeft) : '');
    cell(row, known && n.door ? n.door : n.program);
    cell(row, known ? n.mode : '');
    cell(row, known ? duration(n.idle + passed) : '');
    row.title = `${n.program} (pid ${n.pid}) in ${n.folder}` + (n.watchers ? `, ${n.watchers} watching` : '');
    row.addEventListener('click', () => openNode(n.name));
    body.appendChild(row);
  }
  $('nonodes').hidden = nodes.length !== 0;
}

function openNode(name) {
  viewing = name;
  term.reset();
  $('viewing').textContent = `Node ${name}`;
  $('keyboard').textContent = '';
  $('closeview').hidden = false;
  send({ type: 'open', node: name });
  showNodes();
  term.focus();
}

function closeNode(why) {
  viewing = null;
  $('viewing').textContent = why || 'Open a node from the list to watch it.';
  $('keyboard').textContent = '';
  $('closeview').hidden = true;
  showNodes();
}
$('closeview').addEventListener('click', () => { send({ type: 'close' }); closeNode(); });

function handle(m) {
  if (m.type === 'nodes') {
    nodes = m.nodes;
    nodesAt = Date.now();
    showNodes();
  } else if (m.type === 'log') {
    const log = $('log');
    log.textContent = m.lines.join('\n');
    log.scrollTop = log.scrollHeight;
  } else if (m.type === 'screen' && m.node === viewing) {
    if (m.rows) term.resize(m.columns, m.rows);
    term.write(m.data);
  } else if (m.type === 'keyboard' && m.node === viewing) {
    $('keyboard').textContent = m.holder === m.self ? 'You hold the keyboard.'
      : m.holder === 0 ? 'A key takes the keyboard.'
      : 'Another watcher has the keyboard; a key takes it over.';
  } else if (m.type === 'ended' && m.node === viewing) {
    closeNode(`The door on ${m.node} has ended.`);
  }
}

function connect() {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.onopen = () => {
    failures = 0;
    $('state').textContent = 'live';
    if (viewing) send({ type: 'open', node: viewing });
  };
  socket.onmessage = (event) => handle(JSON.parse(event.data));
  socket.onclose = () => {
    $('state').textContent = 'connection lost, trying again';
    // Three failures in a row: the login may have gone with a restart.
    if (++failures >= 3) location.reload();
    else setTimeout(connect, 2000);
  };
}
setInterval(() => { if (nodes.length) showNodes(); }, 1000);
connect();
)JS";

inline std::string loginPage(bool failed) {
    std::string page = R"HTML(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>qvxweb: sign in</title></head>
<body style="font-family: sans-serif; margin: 2em">
<h1>The board's nodes</h1>
<p>This page needs the sysop's token (the file qvxweb was started with).</p>
)HTML";
    if (failed) page += "<p id=\"failed\"><strong>That is not the token.</strong></p>\n";
    page += R"HTML(<form method="post" action="/login">
<label>Token <input type="password" name="token" id="token" autocomplete="current-password" autofocus></label>
<button type="submit" id="signin">Sign in</button>
</form>
</body>
</html>
)HTML";
    return page;
}

}  // namespace qvxweb
