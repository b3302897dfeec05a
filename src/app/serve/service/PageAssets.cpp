#include "app/serve/service/PageAssets.h"

#include <array>

namespace quendrel::serve {

namespace {

constexpr std::string_view kIndex = R"page(<!DOCTYPE html>
<html lang="vi">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quendrel</title>
<link rel="stylesheet" href="page.css">
<script src="page.js" defer></script>
</head>
<body>
<main>
  <h1 data-text="title">Quendrel</h1>
  <p data-text="intro"></p>
  <section id="drop" class="drop" aria-labelledby="drop-label">
    <p id="drop-label" data-text="drop"></p>
    <label class="pick"><span data-text="choose"></span>
      <input id="files" type="file" multiple accept=".xls,.xlsx,.xlsm,.xlsb,.xlam"></label>
  </section>
  <fieldset class="options">
    <label><input id="dry-run" type="checkbox"> <span data-text="dryRun"></span></label>
    <label><input id="compact" type="checkbox"> <span data-text="compact"></span></label>
  </fieldset>
  <div id="progress-box" class="progress" hidden>
    <label for="progress" id="progress-label"></label>
    <progress id="progress" max="100" value="0"></progress>
  </div>
  <ul id="results" class="results" aria-live="polite"></ul>
</main>
</body>
</html>
)page";

constexpr std::string_view kStyle = R"page(:root { color-scheme: light dark; --accent: #1d6b3a; }
* { box-sizing: border-box; }
body { margin: 0; font: 1rem/1.5 system-ui, sans-serif; }
main { max-width: 42rem; margin: 0 auto; padding: 1rem; }
h1 { margin: 0.5rem 0; font-size: 1.6rem; }
.drop { border: 2px dashed #888; border-radius: 0.5rem; padding: 1rem; text-align: center; }
.drop.over { border-color: var(--accent); background: rgba(29, 107, 58, 0.08); }
.pick { display: inline-flex; flex-direction: column; gap: 0.4rem; align-items: center; }
.pick input { max-width: 100%; }
.options { border: 0; padding: 0; margin: 1rem 0; display: flex; flex-direction: column; gap: 0.3rem; }
.progress { margin: 0.5rem 0; }
.progress progress { width: 100%; height: 1rem; }
.results { list-style: none; padding: 0; display: flex; flex-direction: column; gap: 0.6rem; }
.results li { border: 1px solid #8886; border-radius: 0.4rem; padding: 0.6rem; overflow-wrap: anywhere; }
.results .name { display: block; font-weight: 600; }
.results .refused, .results .failed { color: #b3261e; }
.results .names { font-size: 0.9rem; }
a.download { display: inline-block; margin-top: 0.3rem; padding: 0.3rem 0.7rem; border-radius: 0.3rem;
             background: var(--accent); color: #fff; text-decoration: none; }
:focus-visible { outline: 3px solid #1a73e8; outline-offset: 2px; }
@media (max-width: 30rem) { main { padding: 0.6rem; } h1 { font-size: 1.3rem; } }
)page";

constexpr std::string_view kScript = R"page('use strict';
// One language for the whole page, as the command line chooses by locale:
// English when the browser asks for it first, Vietnamese otherwise.
const TEXTS = {
  en: {
    title: 'Quendrel: clean workbooks',
    intro: 'Removes the custom cell styles from Excel workbooks (.xlsx, .xlsm, .xlam, .xlsb, .xls) and changes nothing else. The server keeps no workbook.',
    drop: 'Drop workbooks here, or choose them.',
    choose: 'Workbooks',
    dryRun: 'Dry run: only count, change nothing',
    compact: 'Also remove the cell-style formats left unused',
    uploading: (name) => `Uploading ${name}…`,
    removed: (n) => n === 1 ? '1 custom style removed' : `${n} custom styles removed`,
    wouldRemove: (n) => n === 1 ? '1 custom style would be removed' : `${n} custom styles would be removed`,
    none: 'No custom styles',
    compacted: 'No custom styles; unused cell-style formats removed',
    names: (list) => `Styles: ${list}`,
    sizes: (before, after) => `Style part: ${before} → ${after} bytes`,
    size: (before) => `Style part: ${before} bytes`,
    download: (name) => `Download ${name}`,
    refused: (message) => `Refused: ${message}`,
    failed: (message) => `Failed: ${message}`,
    busy: 'The service is busy; try again in a moment.',
    unreachable: 'The service cannot be reached.',
  },
  vi: {
    title: 'Quendrel: làm sạch sổ tính',
    intro: 'Xóa các kiểu ô tùy chỉnh khỏi sổ tính Excel (.xlsx, .xlsm, .xlam, .xlsb, .xls), không đổi gì khác. Máy chủ không giữ lại sổ tính nào.',
    drop: 'Thả sổ tính vào đây, hoặc chọn chúng.',
    choose: 'Sổ tính',
    dryRun: 'Chạy thử: chỉ đếm, không thay đổi gì',
    compact: 'Xóa luôn các định dạng kiểu ô không còn dùng',
    uploading: (name) => `Đang tải lên ${name}…`,
    removed: (n) => `Đã xóa ${n} kiểu tùy chỉnh`,
    wouldRemove: (n) => `Sẽ xóa ${n} kiểu tùy chỉnh`,
    none: 'Không có kiểu tùy chỉnh nào',
    compacted: 'Không có kiểu tùy chỉnh nào; đã thu gọn các định dạng kiểu ô thừa',
    names: (list) => `Các kiểu: ${list}`,
    sizes: (before, after) => `Phần kiểu: ${before} → ${after} byte`,
    size: (before) => `Phần kiểu: ${before} byte`,
    download: (name) => `Tải về ${name}`,
    refused: (message) => `Bị từ chối: ${message}`,
    failed: (message) => `Lỗi: ${message}`,
    busy: 'Máy chủ đang bận; hãy thử lại sau giây lát.',
    unreachable: 'Không kết nối được với máy chủ.',
  },
};
const wanted = ((navigator.languages && navigator.languages[0]) || navigator.language || '').toLowerCase();
const LANG = wanted === 'en' || wanted.startsWith('en-') ? 'en' : 'vi';
const T = TEXTS[LANG];

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function send(file, dryRun, compact, onProgress) {
  return new Promise((resolve) => {
    const params = new URLSearchParams({ name: file.name, lang: LANG });
    if (dryRun) params.set('dry-run', '1');
    if (compact) params.set('compact', '1');
    const xhr = new XMLHttpRequest();
    xhr.open('POST', 'api/clean?' + params.toString());
    xhr.responseType = 'blob';
    xhr.upload.onprogress = (event) => { if (event.lengthComputable) onProgress(event.loaded / event.total); };
    xhr.onload = () => resolve(xhr);
    xhr.onerror = () => resolve(null);
    xhr.send(file);
  });
}

async function show(file, xhr, item) {
  if (!xhr) { item.append(element('span', 'failed', T.unreachable)); return; }
  let result = null;
  let error = null;
  if (xhr.status === 200) {
    const header = xhr.getResponseHeader('X-Quendrel-Result');
    result = JSON.parse(header !== null ? header : await xhr.response.text());
  } else {
    try { error = JSON.parse(await xhr.response.text()); } catch (e) { error = { error: String(xhr.status) }; }
    result = error.result || null;
  }
  item.dataset.outcome = result ? result.outcome : 'failed';
  if (xhr.status === 503) { item.append(element('span', 'failed', T.busy)); return; }
  if (error) {
    const kind = result && result.outcome === 'refused' || xhr.status === 422 || xhr.status === 400 || xhr.status === 413 ? 'refused' : 'failed';
    item.append(element('span', kind, T[kind](error.error)));
    return;
  }
  const count = result.removed;
  item.dataset.removed = String(count);
  item.append(element('span', 'count', count === 0 ? (result.outcome === 'compacted' ? T.compacted : T.none) : (result.dryRun ? T.wouldRemove(count) : T.removed(count))));
  if (result.removedNames && result.removedNames.length > 0)
    item.append(element('div', 'names', T.names(result.removedNames.join(', '))));
  if (result.stylePartBytesBefore !== null)
    item.append(element('div', 'sizes', result.stylePartBytesAfter !== null
      ? T.sizes(result.stylePartBytesBefore, result.stylePartBytesAfter) : T.size(result.stylePartBytesBefore)));
  if (!result.dryRun) {
    const link = element('a', 'download', T.download(file.name));
    link.href = URL.createObjectURL(xhr.response);
    link.download = file.name;
    item.append(element('br'), link);
  }
}

async function cleanAll(files) {
  const dryRun = document.getElementById('dry-run').checked;
  const compact = document.getElementById('compact').checked;
  const box = document.getElementById('progress-box');
  const bar = document.getElementById('progress');
  const label = document.getElementById('progress-label');
  const list = document.getElementById('results');
  for (const file of files) {
    const item = element('li');
    item.dataset.name = file.name;
    item.append(element('span', 'name', file.name));
    list.append(item);
    box.hidden = false;
    bar.value = 0;
    label.textContent = T.uploading(file.name);
    const xhr = await send(file, dryRun, compact, (part) => { bar.value = Math.round(part * 100); });
    bar.value = 100;
    await show(file, xhr, item);
  }
  box.hidden = true;
  list.dataset.done = String(list.children.length);
}

document.addEventListener('DOMContentLoaded', () => {
  document.documentElement.lang = LANG;
  document.title = T.title;
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = T[node.dataset.text];
  const input = document.getElementById('files');
  input.addEventListener('change', () => { cleanAll(Array.from(input.files)); input.value = ''; });
  const drop = document.getElementById('drop');
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    cleanAll(Array.from(event.dataTransfer.files));
  });
});
)page";

constexpr std::array<PageAsset, 3> kAssets{{
    {"/", "text/html; charset=utf-8", kIndex},
    {"/page.css", "text/css; charset=utf-8", kStyle},
    {"/page.js", "text/javascript; charset=utf-8", kScript},
}};

} // namespace

const PageAsset* FindPageAsset(std::string_view path)
{
    for (const PageAsset& asset : kAssets)
        if (asset.path == path)
            return &asset;
    return nullptr;
}

} // namespace quendrel::serve
