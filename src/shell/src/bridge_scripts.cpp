/*
 * Builds the JavaScript texts the shell injects. Two fixed templates, the relay and the page API,
 * each get one placeholder replaced by a value quoted as a JSON string literal, and event scripts
 * are assembled around a name and a ready detail. The relay and the page API pair through kvo:call
 * and kvo:reply events on document, matching each answer to its call by a numeric id.
 */
#include "bridge_scripts.hpp"

#include "kvo/base/json.hpp"

namespace kvo::shell {
namespace {

// Quoting through a JSON dump gives a double-quoted literal with quotes, backslashes and control
// characters escaped, so the inserted value stays inside the literal and cannot end the script
// text.
std::string js_string(std::string_view s) {
    return Json(std::string(s)).dump();
}

// Calls travel as JSON text: {"id": n, "cmd": "...", "args": {...}} on
// "kvo:call", and {"id": n, "ok": bool, "value": ...} on "kvo:reply".
constexpr std::string_view kRelay = R"JS((() => {
  const SECRET = __SECRET__;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvo;
  if (!handler) return;
  const post = (cmd, args) =>
    handler.postMessage(JSON.stringify({ secret: SECRET, cmd, args }));
  const answer = (id, text) =>
    document.dispatchEvent(new CustomEvent("kvo:reply", { detail: '{"id":' + id + ',"answer":' + text + '}' }));
  document.addEventListener("kvo:call", (event) => {
    if (typeof event.detail !== "string") return;
    let call;
    try { call = JSON.parse(event.detail); } catch { return; }
    if (!call || typeof call.id !== "number" || typeof call.cmd !== "string") return;
    post(call.cmd, call.args === undefined ? {} : call.args).then(
      (text) => answer(call.id, text),
      (err) => answer(call.id, JSON.stringify({ ok: false, value: String((err && err.message) || err) })));
  });
  // External links: a primary-button click not handled by the page, on a
  // link opening a new window (target _blank, or Control/Shift held), goes
  // to the system's handler when it is http, https, mailto or tel.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.getAttribute("href")) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    event.preventDefault();
    post("opener.openUrl", { url: url.href }).catch(() => {});
  });
})();)JS";

// Guarded by window.__KVO__, so a second injection keeps the first API and its pending map. Ids
// count up from 1 and each reply deletes its entry, so a repeated or unknown id is ignored.
constexpr std::string_view kPageApi = R"JS((() => {
  if (window.__KVO__) return;
  const FILE_BASE = __FILE_BASE__;
  const pending = new Map();
  let nextId = 1;
  document.addEventListener("kvo:reply", (event) => {
    if (typeof event.detail !== "string") return;
    let reply;
    try { reply = JSON.parse(event.detail); } catch { return; }
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    const answer = reply.answer || {};
    if (answer.ok) call.resolve(answer.value === undefined ? null : answer.value);
    else call.reject(typeof answer.value === "string" ? answer.value : JSON.stringify(answer.value));
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    let detail;
    const id = nextId++;
    try {
      detail = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      reject("the arguments of " + cmd + " cannot be sent: " + String(err));
      return;
    }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("kvo:call", { detail }));
  });
  const fileUrl = (path) => FILE_BASE +
    String(path).split("/").map((part) => encodeURIComponent(part)).join("/");
  window.__KVO__ = { invoke, fileUrl };
})();)JS";

// The search resumes after the inserted value, so a value that itself contains the key is not
// replaced again: replacing X by XX in "X" gives "XX", then the next search starts at 2 and stops.
std::string replace_all(std::string text, std::string_view key, std::string_view value) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

}  // namespace

// The secret becomes the SECRET literal, and the relay attaches it to every message it posts to
// the native handler.
std::string relay_script(std::string_view secret) {
    return replace_all(std::string(kRelay), "__SECRET__", js_string(secret));
}

std::string page_api_script(std::string_view file_base) {
    return replace_all(std::string(kPageApi), "__FILE_BASE__", js_string(file_base));
}

// detail_json is inserted raw as an expression, so it must already be valid JSON text. Only the
// event name is quoted here.
std::string page_event_script(std::string_view name, std::string_view detail_json) {
    return "window.dispatchEvent(new CustomEvent(" + js_string(name) +
           ", { detail: " + std::string(detail_json) + " }));";
}

}  // namespace kvo::shell
