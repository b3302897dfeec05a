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
  <ul id="results" class="results" aria-live="polite"></ul>
  <div id="batch" class="batch" hidden>
    <button id="download-all" type="button" hidden></button>
    <button id="clean-these" type="button" hidden></button>
  </div>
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
.results progress { width: 100%; height: 0.8rem; }
.results .progress-line { font-size: 0.85rem; color: #666; }
.results details.names { font-size: 0.9rem; margin-top: 0.3rem; }
.results details.names ol { max-height: 16rem; overflow-y: auto; margin: 0.3rem 0; padding-left: 2.5rem; }
.batch { display: flex; gap: 0.6rem; flex-wrap: wrap; margin: 0.6rem 0; }
.batch button { padding: 0.4rem 0.8rem; border-radius: 0.3rem; border: 1px solid var(--accent); background: var(--accent);
                color: #fff; font: inherit; cursor: pointer; }
.results { list-style: none; padding: 0; display: flex; flex-direction: column; gap: 0.6rem; }
.results li { border: 1px solid #8886; border-radius: 0.4rem; padding: 0.6rem; overflow-wrap: anywhere; }
.results .name { display: block; font-weight: 600; }
.results .refused, .results .failed { color: #b3261e; }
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
    uploading: (done, total, rate) => `Uploading: ${done} of ${total}` + (rate ? `, ${rate}/s` : ''),
    cleaning: 'Cleaning…',
    removed: (n) => n === 1 ? '1 custom style removed' : `${n} custom styles removed`,
    wouldRemove: (n) => n === 1 ? '1 custom style would be removed' : `${n} custom styles would be removed`,
    none: 'No custom styles',
    compacted: 'No custom styles; unused cell-style formats removed',
    showNames: (n) => n === 1 ? 'Show the name' : `Show the ${n} names`,
    loadingNames: 'Loading the names…',
    sizes: (before, after) => `Style part: ${before} → ${after}`,
    size: (before) => `Style part: ${before}`,
    download: (name) => `Download ${name}`,
    downloadAll: (n) => `Download all ${n} (zip)`,
    cleanThese: (n) => n === 1 ? 'Clean this workbook' : `Clean these ${n} workbooks`,
    units: ['bytes', 'kB', 'MB', 'GB'],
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
    uploading: (done, total, rate) => `Đang tải lên: ${done} / ${total}` + (rate ? `, ${rate}/giây` : ''),
    cleaning: 'Đang dọn…',
    removed: (n) => `Đã xóa ${n} kiểu tùy chỉnh`,
    wouldRemove: (n) => `Sẽ xóa ${n} kiểu tùy chỉnh`,
    none: 'Không có kiểu tùy chỉnh nào',
    compacted: 'Không có kiểu tùy chỉnh nào; đã thu gọn các định dạng kiểu ô thừa',
    showNames: (n) => `Xem ${n} tên kiểu`,
    loadingNames: 'Đang tải các tên…',
    sizes: (before, after) => `Phần kiểu: ${before} → ${after}`,
    size: (before) => `Phần kiểu: ${before}`,
    download: (name) => `Tải về ${name}`,
    downloadAll: (n) => `Tải về cả ${n} (zip)`,
    cleanThese: (n) => `Dọn ${n} sổ tính này`,
    units: ['byte', 'kB', 'MB', 'GB'],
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

// Sizes as people read them: powers of 1000, one decimal from kB on.
function size(bytes) {
  let unit = 0;
  let value = bytes;
  while (value >= 1000 && unit < T.units.length - 1) { value /= 1000; unit += 1; }
  const number = unit === 0 ? String(value) : value.toLocaleString(LANG, { maximumFractionDigits: 1 });
  return `${number} ${T.units[unit]}`;
}

function send(file, dryRun, compact, onProgress) {
  return new Promise((resolve) => {
    const params = new URLSearchParams({ name: file.name, lang: LANG });
    if (dryRun) params.set('dry-run', '1');
    if (compact) params.set('compact', '1');
    const xhr = new XMLHttpRequest();
    xhr.open('POST', 'api/clean?' + params.toString());
    xhr.responseType = 'blob';
    if (onProgress) xhr.upload.onprogress = (event) => { if (event.lengthComputable) onProgress(event.loaded, event.total); };
    xhr.onload = () => resolve(xhr);
    xhr.onerror = () => resolve(null);
    xhr.send(file);
  });
}

// The names of the removed styles are not in the header beside a download
// (there may be thousands): they come from a dry run of the same file, asked
// for when the user opens the list.
function namesDisclosure(file, result, compact) {
  const details = element('details', 'names');
  details.append(element('summary', null, T.showNames(result.removed)));
  const list = element('ol');
  details.append(list);
  details.addEventListener('toggle', async () => {
    if (!details.open || details.dataset.loaded) return;
    details.dataset.loaded = 'loading';
    let names = result.removedNames;
    if (!names) {
      list.append(element('li', 'loading', T.loadingNames));
      const xhr = await send(file, true, compact, null);
      list.textContent = '';
      try { names = xhr && xhr.status === 200 ? JSON.parse(await xhr.response.text()).removedNames : null; } catch (e) { names = null; }
      if (!names) { list.append(element('li', 'failed', T.unreachable)); delete details.dataset.loaded; return; }
    }
    const fragment = document.createDocumentFragment();
    for (const name of names) fragment.append(element('li', null, name));
    list.append(fragment);
    details.dataset.loaded = String(names.length);
  });
  return details;
}

// What one answer says; the cleaned workbook's blob when there is one.
async function show(file, xhr, item, compact) {
  if (!xhr) { item.append(element('span', 'failed', T.unreachable)); return null; }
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
  if (xhr.status === 503) { item.append(element('span', 'failed', T.busy)); return null; }
  if (error) {
    const kind = result && result.outcome === 'refused' || xhr.status === 422 || xhr.status === 400 || xhr.status === 413 ? 'refused' : 'failed';
    // The row names the workbook: its result's message says the rest.
    item.append(element('span', kind, T[kind](result && result.message ? result.message : error.error)));
    return null;
  }
  const count = result.removed;
  item.dataset.removed = String(count);
  item.append(element('span', 'count', count === 0 ? (result.outcome === 'compacted' ? T.compacted : T.none) : (result.dryRun ? T.wouldRemove(count) : T.removed(count))));
  if (result.stylePartBytesBefore !== null)
    item.append(element('div', 'sizes', result.stylePartBytesAfter !== null
      ? T.sizes(size(result.stylePartBytesBefore), size(result.stylePartBytesAfter)) : T.size(size(result.stylePartBytesBefore))));
  if (count > 0) item.append(namesDisclosure(file, result, compact));
  if (result.dryRun) return null;
  const link = element('a', 'download', T.download(file.name));
  link.href = URL.createObjectURL(xhr.response);
  link.download = file.name;
  item.append(link);
  return xhr.response;
}

// A zip of the cleaned workbooks, stored as they are (they are compressed
// already), built here so that the service keeps nothing between requests.
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes) {
  let crc = 0xFFFFFFFF;
  for (let i = 0; i < bytes.length; i++) crc = CRC_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

async function zipOf(entries) {
  const parts = [];
  const directory = [];
  let offset = 0;
  const taken = new Set();
  const now = new Date();
  const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
  const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
  for (const [fileName, blob] of entries) {
    // Two workbooks of one name both go in, the second as "Book (2).xlsx".
    let name = fileName;
    for (let n = 2; taken.has(name); n++) name = fileName.replace(/(\.[^.]*)?$/, (ext) => ` (${n})${ext}`);
    taken.add(name);
    const nameBytes = new TextEncoder().encode(name);
    const data = new Uint8Array(await blob.arrayBuffer());
    const crc = crc32(data);
    const header = (signature, central) => {
      const view = new DataView(new ArrayBuffer(central ? 46 : 30));
      let at = 0;
      const u16 = (v) => { view.setUint16(at, v, true); at += 2; };
      const u32 = (v) => { view.setUint32(at, v, true); at += 4; };
      u32(signature);
      if (central) u16(20);
      u16(20); u16(0x0800); u16(0); u16(time); u16(date); // version, UTF-8 names, stored
      u32(crc); u32(data.length); u32(data.length); u16(nameBytes.length); u16(0);
      if (central) { u16(0); u16(0); u16(0); u32(0); u32(offset); }
      return new Uint8Array(view.buffer);
    };
    const local = header(0x04034B50, false);
    directory.push(header(0x02014B50, true), nameBytes);
    parts.push(local, nameBytes, data);
    offset += local.length + nameBytes.length + data.length;
  }
  const directorySize = directory.reduce((sum, part) => sum + part.length, 0);
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054B50, true);
  end.setUint16(8, entries.length, true);
  end.setUint16(10, entries.length, true);
  end.setUint32(12, directorySize, true);
  end.setUint32(16, offset, true);
  return new Blob([...parts, ...directory, new Uint8Array(end.buffer)], { type: 'application/zip' });
}

// The batch's buttons: "Download all" after a cleaning, "Clean these" after
// a dry run (the browser still holds the files).
function offerBatch(files, cleaned, dryRun) {
  const batch = document.getElementById('batch');
  const all = document.getElementById('download-all');
  const again = document.getElementById('clean-these');
  all.hidden = dryRun || cleaned.length < 2;
  again.hidden = !dryRun || files.length === 0;
  batch.hidden = all.hidden && again.hidden;
  all.textContent = T.downloadAll(cleaned.length);
  again.textContent = T.cleanThese(files.length);
  all.onclick = async () => {
    const link = element('a');
    link.href = URL.createObjectURL(await zipOf(cleaned));
    link.download = 'quendrel.zip';
    document.body.append(link);
    link.click();
    link.remove();
  };
  again.onclick = () => cleanAll(files, false);
}

async function cleanAll(files, dryRun) {
  const compact = document.getElementById('compact').checked;
  const list = document.getElementById('results');
  document.getElementById('batch').hidden = true;
  delete list.dataset.done;
  const cleaned = [];
  for (const file of files) {
    const item = element('li');
    item.dataset.name = file.name;
    item.append(element('span', 'name', file.name));
    const bar = element('progress');
    bar.max = 100;
    bar.value = 0;
    const line = element('div', 'progress-line', T.uploading(size(0), size(file.size), null));
    item.append(bar, line);
    list.append(item);
    const started = performance.now();
    const xhr = await send(file, dryRun, compact, (loaded, total) => {
      bar.value = Math.round(loaded * 100 / total);
      const seconds = (performance.now() - started) / 1000;
      line.textContent = loaded < total ? T.uploading(size(loaded), size(total), seconds > 0.5 ? size(loaded / seconds) : null) : T.cleaning;
    });
    bar.remove();
    line.remove();
    const blob = await show(file, xhr, item, compact);
    if (blob) cleaned.push([file.name, blob]);
  }
  list.dataset.done = String(list.children.length);
  offerBatch(files, cleaned, dryRun);
}

document.addEventListener('DOMContentLoaded', () => {
  document.documentElement.lang = LANG;
  document.title = T.title;
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = T[node.dataset.text];
  const input = document.getElementById('files');
  const dryRun = () => document.getElementById('dry-run').checked;
  input.addEventListener('change', () => { cleanAll(Array.from(input.files), dryRun()); input.value = ''; });
  const drop = document.getElementById('drop');
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    cleanAll(Array.from(event.dataTransfer.files), dryRun());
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
