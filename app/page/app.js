'use strict';
// The page holds the screen state; the program holds the data. Every visible text is Korean
// here and goes through T() (the dictionary from getDict) before it is shown; elements carry
// their key in data-t (text), data-tp (placeholder), data-tt (tooltip) or data-td (a default
// value, re-translated only while the user has not changed it).

const TOKEN = new URLSearchParams(location.search).get('t') || '';
let LANG = 'ko', DICT = {}, THEME = 'light', ADMIN, NATIVE = false;

// Keys the program leaves out of an answer when empty are read through has(); every other key
// the page reads is always there (the browser suite fails on a read of a key an answer lacks).
// The dictionary is a map and is only ever asked through has().
const has = (o, k) => !!o && Object.prototype.hasOwnProperty.call(o, k);
const T = k => (has(DICT, k) && DICT[k] ? DICT[k] : k);
const Tf = (k, v) => T(k).replace(/\{(\w)\}/g, (m, n) => (n in v ? v[n] : m));
const $ = id => document.getElementById(id);

function el(tag, attrs, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (k === 'style') e.style.cssText = v;
    else e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of kids.flat()) if (c !== null && c !== undefined && c !== false) e.append(c.nodeType ? c : String(c));
  return e;
}
// An element whose text is a translation key, so that a language switch re-translates it.
function tx(tag, key, attrs) { const e = el(tag, attrs); e.dataset.t = key; e.textContent = T(key); return e; }

// --- formatting ---
function fmtSize(n) {
  n = Number(n) || 0;
  if (n < 1024) return n + ' B';
  const u = ['KB', 'MB', 'GB', 'TB'];
  let i = -1;
  do { n /= 1024; i++; } while (n >= 1024 && i < u.length - 1);
  return (n >= 100 ? n.toFixed(0) : n.toFixed(1)) + ' ' + u[i];
}
const p2 = n => String(n).padStart(2, '0');
function fmtTime(t) {
  if (!t) return '';
  const d = new Date(t * 1000);
  return d.getUTCFullYear() + '-' + p2(d.getUTCMonth() + 1) + '-' + p2(d.getUTCDate()) + ' ' + p2(d.getUTCHours()) + ':' + p2(d.getUTCMinutes());
}
function fmtDur(s) {
  s = Math.max(0, Math.floor(s || 0));
  const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, x = s % 60;
  return (h ? h + ':' : '') + p2(m) + ':' + p2(x);
}
const today = () => { const d = new Date(); return d.getFullYear() + p2(d.getMonth() + 1) + p2(d.getDate()); };

// --- fixed tables ---
const CAT_NAMES = ['기타', '사진', '문서', '영상', '음악', '압축'];
const CAT_COLORS = ['#64748b', '#2f6fed', '#0f9d8a', '#7c4dff', '#d97706', '#1f8a4c'];
const CAT_ICONS = ['•', '▣', '≡', '▶', '♪', '▤'];
const Q_NAMES = ['확인 안 됨', '나쁨', '보통', '좋음 (추정)'];
const SRC_NAMES = ['', 'NTFS', 'FAT', 'exFAT', '포맷 전 기록', 'RAW 검색'];
const QUICK_KEYS = { desktop: '바탕화면', recycle: '휴지통', docs: '문서', downloads: '다운로드' };
const BK_TABS = [['photos', '사진·영상'], ['messages', '메시지'], ['contacts', '연락처'], ['notes', '메모'], ['calls', '통화기록'], ['voicememo', '음성메모'], ['attachments', '첨부파일'], ['appfiles', '앱 파일']];
const CAT_ORDER = [1, 2, 3, 4, 5, 0];
const THUMB_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp']);
const ROW_H = 34, TILE_W = 158, TILE_GAP = 10, TILE_ROW = 156, PAGE = 200, EXTRA_ROWS = 4;

// --- bound functions ---
async function rpc(name, ...args) {
  const r = await fetch('/rpc/' + name + '?t=' + encodeURIComponent(TOKEN), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args),
  });
  const txt = await r.text();
  let j = null;
  try { j = txt ? JSON.parse(txt) : null; } catch (e) { j = null; }
  if (!r.ok) throw new Error((j && j.error) || txt || String(r.status));
  return j;
}
// The one way the page calls the program: a failure shows its message and aborts the action.
async function call(name, ...args) {
  try { return await rpc(name, ...args); } catch (e) { toast(e.message); throw e; }
}
const quiet = (name, ...args) => rpc(name, ...args).catch(() => null);
// A view that loads asynchronously draws only the answer to its latest request: each request
// takes a ticket, and an answer whose ticket is no longer the view's newest is dropped, so a
// slow early answer can never overwrite a later one.
const TICKETS = new Map();
function ticket(view) {
  const n = (TICKETS.get(view) || 0) + 1;
  TICKETS.set(view, n);
  return () => TICKETS.get(view) === n;
}

function toast(msg) {
  const t = el('div', { class: 'toast', role: 'status', text: msg });
  $('toasts').append(t);
  setTimeout(() => t.remove(), 2600);
}

// --- dialogs ---
let dlgStack = [];
function openDlg(box, onCancel) {
  const back = $('dlgBack');
  const prev = document.activeElement;
  back.innerHTML = '';
  back.append(box);
  back.classList.remove('hidden');
  const entry = { box, onCancel, prev };
  dlgStack.push(entry);
  const f = box.querySelector('input:not([type=hidden]),select,textarea,button.primary,button');
  if (f) setTimeout(() => f.focus(), 0);
  return () => {
    dlgStack = dlgStack.filter(d => d !== entry);
    if (!dlgStack.length) { back.classList.add('hidden'); back.innerHTML = ''; } else { back.innerHTML = ''; back.append(dlgStack[dlgStack.length - 1].box); }
    if (prev && prev.focus) prev.focus();
  };
}
document.addEventListener('keydown', e => {
  if (e.key === 'Escape' && dlgStack.length) { const d = dlgStack[dlgStack.length - 1]; if (d.onCancel) d.onCancel(); }
});
function ask(text) {
  return new Promise(res => {
    let close;
    const done = v => { close(); res(v); };
    const box = el('div', { class: 'dlg', role: 'dialog', 'aria-modal': 'true' },
      el('p', { text }),
      el('div', { class: 'btns' },
        el('button', { class: 'btn', text: T('아니요'), onclick: () => done(false) }),
        el('button', { class: 'btn primary', text: T('예'), onclick: () => done(true) })));
    close = openDlg(box, () => done(false));
  });
}

// --- the in-page chooser over listDir: folders, files to open, a file to save ---
let lastDir = '';
function chooser(o) {
  // o: {title, mode: 'folder'|'open'|'multi'|'save', exts: [..] or null, name, dest: bool}
  return new Promise(resolve => {
    let cur = null, chosen = new Set(), close;
    const title = el('h2', { text: o.title });
    const pathIn = el('input', { 'aria-label': T('위치'), id: 'chPath' });
    const upBtn = el('button', { class: 'btn', text: T('상위 폴더'), id: 'chUp' });
    const list = el('ul', { id: 'chList', role: 'listbox', 'aria-label': o.title });
    const warn = el('div', { class: 'warn hidden', id: 'chWarn' });
    const nameIn = el('input', { id: 'chName', 'aria-label': T('파일 이름'), value: o.name || '' });
    const nameRow = el('label', { class: 'row' + (o.mode === 'save' || o.mode === 'open' ? '' : ' hidden') }, el('span', { text: T('파일 이름') }), nameIn);
    const okBtn = el('button', { class: 'btn primary', id: 'chOK', text: o.mode === 'folder' ? T('이 폴더 선택') : o.mode === 'save' ? T('저장') : T('열기') });
    const finish = v => { close(); resolve(v); };
    const cancel = el('button', { class: 'btn', text: T('취소'), onclick: () => finish(o.mode === 'multi' ? [] : '') });
    const box = el('div', { class: 'dlg chooser', role: 'dialog', 'aria-modal': 'true', 'aria-label': o.title },
      title, el('div', { class: 'path' }, pathIn, upBtn), list, warn, nameRow, el('div', { class: 'btns' }, cancel, okBtn));
    // Folders come in the system's own spelling: "/home/a" or "C:\\Users\\a"; "" is the list of drives.
    const join = (d, n) => (!d ? n : /[\\/]$/.test(d) ? d + n : d + (d.includes('\\') && !d.startsWith('/') ? '\\' : '/') + n);
    const absolute = n => /^([\\/]|[A-Za-z]:[\\/])/.test(n);
    const extOK = n => !o.exts || o.exts.some(x => n.toLowerCase().endsWith('.' + x));
    // Requests still out keep the list marked busy; only the latest answer is drawn, and it
    // leaves alone a path the user has typed since the request went out.
    let out = 0, edits = 0;
    pathIn.addEventListener('input', () => { edits++; });
    async function go(p) {
      const live = ticket('chooser'), editsThen = edits;
      list.setAttribute('aria-busy', 'true');
      out++;
      let l;
      try {
        try { l = await rpc('listDir', p); } catch (e) {
          if (!live()) return;
          if (cur) { toast(e.message); return; }
          l = await rpc('listDir', '/').catch(() => null);
          if (!l) { toast(e.message); return; }
        }
      } finally {
        if (--out === 0) list.setAttribute('aria-busy', 'false');
      }
      if (!live()) return;
      cur = l; lastDir = l.path; chosen.clear();
      if (edits === editsThen) {
        // Someone about to type over the whole box (all of it selected, or nothing in it) still
        // types over it when the answer lands first, instead of appending to the new path.
        const over = document.activeElement === pathIn && pathIn.selectionStart === 0 && pathIn.selectionEnd === pathIn.value.length;
        pathIn.value = l.path;
        if (over) pathIn.select();
      }
      pathIn.placeholder = l.path ? '' : T('내 PC');
      list.innerHTML = '';
      for (const d of l.dirs || []) {
        list.append(el('li', {}, el('button', { class: 'dir', 'data-name': d, ondblclick: () => go(join(l.path, d)), onclick: ev => { if (o.mode === 'folder') sel(ev.currentTarget); else go(join(l.path, d)); }, onkeydown: ev => { if (ev.key === 'Enter') { ev.preventDefault(); go(join(l.path, d)); } } }, el('span', { class: 'fold', 'aria-hidden': 'true' }), d)));
      }
      if (o.mode !== 'folder') {
        for (const f of l.files || []) {
          if (!extOK(f.name)) continue;
          list.append(el('li', {}, el('button', { class: 'file', 'data-name': f.name, onclick: ev => pickFile(ev.currentTarget, f.name), ondblclick: () => { pickFile(null, f.name); ok(); } }, el('span', { class: 'paper', 'aria-hidden': 'true' }), f.name, el('small', { text: fmtSize(f.size) }))));
        }
      }
      upBtn.disabled = !l.up;
      checkDest(l.path);
    }
    function sel(b) { list.querySelectorAll('button.on').forEach(x => x.classList.remove('on')); b.classList.add('on'); checkDest(join(cur.path, b.dataset.name)); }
    function pickFile(b, n) {
      if (o.mode === 'multi') { if (chosen.has(n)) chosen.delete(n); else chosen.add(n); if (b) b.classList.toggle('on'); return; }
      list.querySelectorAll('button.on').forEach(x => x.classList.remove('on'));
      if (b) b.classList.add('on');
      nameIn.value = n;
    }
    // The destination picker refuses the source's drive before the user can choose it.
    let destSeq = 0;
    async function checkDest(p) {
      if (!o.dest) return;
      const my = ++destSeq;
      const c = await quiet('checkDest', p);
      if (my !== destSeq) return;
      const blocked = !!(c && c.blocked);
      warn.textContent = blocked ? '⚠ ' + T('원본 드라이브는 선택할 수 없습니다. 다른 드라이브(외장 하드·USB)를 선택하세요.') : '';
      warn.classList.toggle('hidden', !blocked);
      okBtn.disabled = blocked;
    }
    function ok() {
      if (!cur) return;
      if (o.mode === 'folder') { const s = list.querySelector('button.on'); finish(s ? join(cur.path, s.dataset.name) : cur.path); return; }
      if (o.mode === 'multi') { finish([...chosen].map(n => join(cur.path, n))); return; }
      const n = nameIn.value.trim();
      if (!n) return;
      finish(absolute(n) ? n : join(cur.path, n));
    }
    okBtn.onclick = ok;
    upBtn.onclick = () => cur && cur.up && go(cur.parent);
    pathIn.addEventListener('keydown', ev => { if (ev.key === 'Enter') { ev.preventDefault(); go(pathIn.value.trim()); } });
    nameIn.addEventListener('keydown', ev => { if (ev.key === 'Enter') { ev.preventDefault(); ok(); } });
    close = openDlg(box, () => finish(o.mode === 'multi' ? [] : ''));
    go(o.start || lastDir || '');
  });
}

// The pick… bindings keep their names and arguments; the page chooses, the program checks.
const IMG_EXTS = ['img', 'dd', 'raw', 'bin', 'vhd', '001'];
const PAGE_PICKS = {
  async pickFolder(title) { const p = await chooser({ title: T(title), mode: 'folder', dest: true }); return p ? call('pickFolder', title, p) : ''; },
  async pickAnyFolder(title) { const p = await chooser({ title: T(title), mode: 'folder' }); return p ? call('pickAnyFolder', title, p) : ''; },
  async pickImage() { const p = await chooser({ title: T('디스크 이미지 열기'), mode: 'open', exts: IMG_EXTS }); return p ? call('pickImage', p) : ''; },
  async pickSaveImage(name) { const p = await chooser({ title: T('이미지 파일 저장 위치'), mode: 'save', name, dest: true }); return p ? call('pickSaveImage', name, p) : ''; },
  async pickSaveSnapshot(name) { const p = await chooser({ title: T('스캔 세션 저장'), mode: 'save', name }); return p ? call('pickSaveSnapshot', name, p) : ''; },
  async pickOpenSnapshot() { const p = await chooser({ title: T('스캔 세션 열기'), mode: 'open', exts: ['kv2scan'] }); return p ? call('pickOpenSnapshot', p) : ''; },
  async pickRefVideo() { const p = await chooser({ title: T('정상 샘플 영상 선택 (같은 기기 촬영)'), mode: 'open', exts: ['mp4', 'mov', 'm4v', '3gp'] }); return p ? call('pickRefVideo', p) : ''; },
  async pickRepairFiles(kind) {
    const exts = { photo: ['jpg', 'jpeg', 'png', 'bmp'], video: ['mp4', 'mov', 'm4v', '3gp'], doc: ['docx', 'xlsx', 'pptx', 'hwpx', 'zip', 'pdf'] }[kind] || null;
    const ps = await chooser({ title: T('수리할 손상 파일 선택'), mode: 'multi', exts });
    return ps.length ? call('pickRepairFiles', kind, ps) : [];
  },
  async pickFolderScope() { const p = await chooser({ title: T('스캔할 폴더를 선택하세요'), mode: 'folder' }); return p ? call('pickFolderScope', p) : null; },
  async exportList() { const p = await chooser({ title: T('파일 목록 저장'), mode: 'save', name: T('키로벨2_복구가능목록.csv'), exts: ['csv'] }); return p ? call('exportList', p) : ''; },
};

// --- translation ---
function applyTexts(root) {
  root = root || document;
  root.querySelectorAll('[data-t]').forEach(e => { e.textContent = T(e.dataset.t); });
  root.querySelectorAll('[data-tp]').forEach(e => { e.placeholder = T(e.dataset.tp); });
  root.querySelectorAll('[data-tt]').forEach(e => { e.title = T(e.dataset.tt); });
  root.querySelectorAll('[data-td]').forEach(e => {
    if (!e.dataset.touched) e.value = T(e.dataset.td);
  });
  document.title = T('Kirovel 2 — 올인원 데이터 복구 · 파일 수리 · 백업 추출');
  document.documentElement.lang = LANG;
  $('themeBtn').textContent = T(THEME === 'dark' ? '라이트 모드' : '다크 모드');
  if (ADMIN !== undefined) $('adminBadge').textContent = T(ADMIN ? '관리자 권한' : '관리자 권한 없음');
  drawModeDesc();
}
document.addEventListener('input', e => { if (e.target.dataset && e.target.dataset.td) e.target.dataset.touched = '1'; });

async function setLanguage(code) {
  await call('setLang', code);
  LANG = (await quiet('getLang')) || code;
  DICT = (await quiet('getDict')) || {};
  applyTexts();
  await redrawOpen();
}

async function redrawOpen() {
  drawCatChips();
  fillSrcSelect();
  if (MOD === 'drive') {
    if (S.screen === 'home') { await loadDevices(); if (S.target) pickTarget(S.target, true); }
    else { await pollOnce(); await refreshAll(true); if (S.curId) openPreview(S.curId, S.curRow); else drawSummary(); }
  } else if (MOD === 'repair') { drawRepair(); if (REP.cur) repPreview(REP.cur); }
  else if (MOD === 'backup') { redrawBackup(); if (BK.sum && BK.cur >= 0) bkPreview(BK.cur); }
  else if (MOD === 'image') drawImaging();
}

// --- theme ---
function applyTheme() {
  document.documentElement.dataset.theme = THEME;
  $('themeBtn').textContent = T(THEME === 'dark' ? '라이트 모드' : '다크 모드');
}
$('themeBtn').onclick = async () => {
  THEME = THEME === 'dark' ? 'light' : 'dark';
  applyTheme();
  quiet('setTheme', THEME);
};

// --- modules ---
let MOD = 'drive';
function showModule(m) {
  MOD = m;
  document.querySelectorAll('.nav').forEach(b => { b.classList.toggle('on', b.dataset.mod === m); b.setAttribute('aria-current', b.dataset.mod === m ? 'page' : 'false'); });
  document.querySelectorAll('.mod').forEach(s => s.classList.toggle('on', s.id === 'mod-' + m));
  if (m === 'repair') loadRepair();
  if (m === 'backup' && !BK.discovered) discoverBackups([]);
  if (m === 'image') drawImaging();
  if (m === 'report' && !$('rpDevice').value) $('rpDevice').value = S.srcName || '';
}
document.querySelectorAll('.nav').forEach(b => { b.onclick = () => showModule(b.dataset.mod); });

// ================= drive recovery =================
const S = {
  devs: { disks: [], vols: [] }, quick: [], target: null, targetName: '', scopeDir: '', scopeKey: '', scopeLabel: '',
  offline: false, deep: false, cats: [true, true, true, true, true, true], sum: null,
  last: null, treeMode: 'type', openGroups: new Set([1, 2, 3]), openDirs: new Set(),
  q: null, view: 'list', cache: new Map(), total: 0, totalSize: 0, selN: 0, selS: 0,
  curId: 0, curRow: -1, gen: 0, screen: 'home', srcName: '', pollGen: 0, running: false,
  saveResult: null, lastProg: null,
};
function defaultQuery() {
  return { delOnly: true, cat: -1, ext: '', dir: '', scopeDir: S.scopeDir || '', sub: true, search: '', minQ: 0, minSize: 0, maxSize: 0, dateFrom: 0, dateTo: 0, src: 0, sort: 'name', desc: false };
}
S.q = defaultQuery();

async function loadDevices() {
  const live = ticket('devices');
  const d = await quiet('devices');
  const quick = await quiet('quickLocations');
  if (!live()) return;
  NATIVE = d !== null;
  S.devs = d || { disks: [], vols: [] };
  S.quick = quick || [];
  drawHome();
}

function volName(v) { return Tf('{l} 드라이브', { l: v.letter }); }

function drawHome() {
  const ql = $('quickList');
  ql.innerHTML = '';
  for (const q of S.quick) {
    ql.append(el('button', { class: 'card', onclick: () => pickQuick(q) }, el('b', { text: T(QUICK_KEYS[q.id] || q.name) }), el('small', { text: q.fullPath })));
  }
  ql.append(el('button', { class: 'card', id: 'pickScopeCard', onclick: pickScope }, el('b', { text: T('특정 폴더 선택') }), el('small', { text: '…' })));

  const vl = $('volList');
  vl.innerHTML = '';
  if (!S.devs.vols.length) vl.append(el('div', { class: 'empty', text: T('인식된 드라이브가 없습니다') }));
  for (const v of S.devs.vols) {
    const used = v.size > 0 ? Math.round((1 - v.free / v.size) * 100) : 0;
    const kind = v.type ? v.type : (v.fs || 'RAW');
    vl.append(el('button', { class: 'card vol', 'data-letter': v.letter, onclick: () => pickTarget({ kind: 'vol', letter: v.letter, disk: v.disk, path: '', off: v.off, size: v.size, fs: v.fs }) },
      el('b', { text: v.letter + (v.label ? ' · ' + v.label : '') }),
      el('div', { class: 'used' }, el('i', { style: 'width:' + used + '%' })),
      el('small', { text: kind + ' · ' + Tf('{s} 중 {f} 사용 가능', { s: fmtSize(v.size), f: fmtSize(v.free) }) })));
  }

  const dl = $('diskList');
  dl.innerHTML = '';
  for (const d of S.devs.disks) {
    const kind = d.ssd === 1 ? 'SSD' : d.ssd === 0 ? 'HDD' : (d.style || '');
    const box = el('div', { class: 'disk' },
      el('div', { class: 'dh' }, el('b', { text: Tf('디스크 {n}', { n: d.num }) }), el('span', { text: d.model || '' }), el('span', { class: 'muted', text: [d.bus, kind, fmtSize(d.size)].filter(Boolean).join(' · ') }), el('span', { class: 'grow' }),
        el('button', { class: 'btn', 'data-disk': d.num, onclick: () => pickTarget({ kind: 'disk', disk: d.num, path: d.dev, off: 0, size: d.size, whole: true, ssd: d.ssd }) }, T('전체 디스크 검색'))));
    if (!d.parts || !d.parts.length) box.append(el('div', { class: 'hint', text: T('파티션 표 없음 — 전체 디스크 검색 권장') }));
    for (const p of d.parts || []) {
      const label = (p.letter || Tf('파티션 {n}', { n: p.index })) + ' · ' + (p.fs || 'RAW') + ' · ' + fmtSize(p.size);
      box.append(el('button', { class: 'chip', onclick: () => pickTarget(p.letter ? { kind: 'vol', letter: p.letter, disk: d.num, path: '', off: p.off, size: p.size, fs: p.fs, ssd: d.ssd } : { kind: 'disk', disk: d.num, path: d.dev, off: p.off, size: p.size, fs: p.fs, ssd: d.ssd }) }, label));
    }
    dl.append(box);
  }
  drawCatChips();
  drawStart();
}

function targetName(t) {
  if (t.kind === 'image') return t.path;
  if (t.kind === 'disk' && t.whole) return Tf('디스크 {n} 전체', { n: t.disk });
  if (t.scopeLabel) return t.scopeLabel + ' (' + t.letter + ')';
  if (t.letter) return volName(t);
  return Tf('디스크 {n} · 문자 없는 파티션', { n: t.disk });
}

function pickTarget(t, keepMode) {
  S.target = t;
  S.scopeDir = t.scopeDir || '';
  S.scopeLabel = t.scopeLabel || '';
  S.targetName = targetName(t);
  $('targetName').textContent = S.targetName;
  delete $('targetName').dataset.t;
  const w = $('targetWarn');
  w.innerHTML = '';
  const vol = t.letter ? S.devs.vols.find(v => v.letter === t.letter) : null;
  const disk = S.devs.disks.find(d => d.num === (vol ? vol.disk : t.disk));
  if ((t.ssd === 1) || (disk && disk.ssd === 1)) w.append(el('div', { class: 'warn', text: T('SSD는 삭제 시 TRIM으로 데이터가 즉시 지워질 수 있어 HDD·USB보다 복구율이 낮을 수 있습니다.') }));
  if ((t.fs || (vol && vol.fs)) === 'BitLocker') w.append(el('div', { class: 'warn', text: T('BitLocker로 잠긴 파티션입니다. 윈도우에서 잠금 해제 후 드라이브 문자로 선택해 주세요.') }));
  if (t.whole) setMode(true);
  else if (!keepMode) drawStart();
  document.querySelectorAll('#home .card, #home .chip, #home .disk .btn').forEach(c => c.classList.remove('on'));
}

function pickQuick(q) {
  const v = S.devs.vols.find(x => x.letter === q.letter) || S.devs.vols[0];
  if (!v) return;
  pickTarget({ kind: 'vol', letter: v.letter, disk: v.disk, path: '', off: v.off, size: v.size, fs: v.fs, scopeDir: q.scopeDir, scopeLabel: T(QUICK_KEYS[q.id] || q.name) });
}
async function pickScope() {
  const r = await PAGE_PICKS.pickFolderScope();
  if (!r) return;
  const v = S.devs.vols.find(x => x.letter === r.letter) || { disk: -1, off: 0, size: 0 };
  pickTarget({ kind: 'vol', letter: r.letter, disk: v.disk, path: '', off: v.off, size: v.size, fs: v.fs, scopeDir: r.scopeDir, scopeLabel: r.name });
}

function setMode(deep) {
  S.deep = deep;
  document.querySelectorAll('input[name=mode]').forEach(r => { r.checked = (r.value === 'deep') === deep; });
  $('freeOnlyRow').classList.toggle('hidden', !deep);
  drawModeDesc();
  drawStart();
}
function drawModeDesc() {
  $('modeDesc').textContent = T(S.deep ? '정밀 스캔: 모든 섹터를 검사해 포맷되거나 손상된 드라이브에서도 파일을 찾습니다' : '빠른 스캔: 파일시스템 기록으로 최근 삭제된 파일을 빠르게 찾습니다');
}
document.querySelectorAll('input[name=mode]').forEach(r => { r.onchange = () => setMode(document.querySelector('input[name=mode]:checked').value === 'deep'); });

function drawCatChips() {
  const box = $('catChips');
  box.innerHTML = '';
  const all = S.cats.every(Boolean);
  box.append(el('button', { class: 'chip' + (all ? ' on' : ''), 'aria-pressed': String(all), onclick: () => { S.cats = S.cats.map(() => true); drawCatChips(); } }, T('전체')));
  for (const c of CAT_ORDER) {
    const on = S.cats[c] && !all;
    box.append(el('button', { class: 'chip' + (S.cats[c] ? ' on' : ''), 'data-cat': c, 'aria-pressed': String(!!S.cats[c]), onclick: () => {
      if (S.cats.every(Boolean)) S.cats = S.cats.map((_, i) => i === c);
      else S.cats[c] = !S.cats[c];
      drawCatChips();
    } }, el('span', { class: 'dot', style: 'background:' + CAT_COLORS[c] }), ' ', T(CAT_NAMES[c])));
    void on;
  }
  drawStart();
}
function drawStart() { $('startBtn').disabled = !S.target || !S.cats.some(Boolean); }

$('startBtn').onclick = () => startScan(S.deep);
async function startScan(deep) {
  const t = S.target;
  if (!t) return;
  const src = { kind: t.kind, letter: t.letter || '', disk: t.disk ?? 0, path: t.path || '', off: t.off || 0, size: t.size || 0, scopeDir: t.scopeDir || '', scopeLabel: t.scopeLabel || '' };
  try { await call('startScan', src, { deep, cats: S.cats, freeOnly: deep && $('freeOnly').checked }); } catch (e) { return; }
  S.srcName = S.targetName;
  S.offline = false;
  S.last = { name: S.targetName, deep, start: Date.now(), secs: 0, bad: 0 };
  enterExplorer(true);
}

$('openImageBtn').onclick = async () => {
  const p = await PAGE_PICKS.pickImage();
  if (p) pickTarget({ kind: 'image', path: p, letter: '', disk: 0, off: 0, size: 0 });
};
$('loadSessBtn').onclick = async () => {
  const p = await PAGE_PICKS.pickOpenSnapshot();
  if (!p) return;
  let r;
  try { r = await call('loadSnapshot', p); } catch (e) { return; }
  S.offline = !!r.offline;
  S.srcName = r.srcName || p;
  S.scopeDir = r.scopeDir || '';
  S.scopeLabel = r.scopeLabel || '';
  S.sum = r.summary;
  S.last = { name: S.srcName, deep: false, start: 0, secs: 0, bad: (r.summary && r.summary.bad) || 0 };
  enterExplorer(false);
};
$('refreshBtn').onclick = loadDevices;

// --- explorer ---
function enterExplorer(scanning) {
  S.screen = 'explorer';
  $('home').classList.remove('on');
  $('explorer').classList.add('on');
  S.cache = new Map();
  S.openDirs = new Set();
  S.openGroups = new Set([1, 2, 3]);
  S.q = defaultQuery();
  S.curId = 0; S.curRow = -1; S.selN = 0; S.selS = 0; S.total = 0;
  S.treeMode = 'type';
  resetFilterControls();
  $('delOnly').checked = true;
  $('deepHint').classList.add('hidden');
  setView('list', true);
  drawSel();
  S.running = scanning;
  $('pauseBtn').classList.toggle('hidden', !scanning);
  $('stopBtn').classList.toggle('hidden', !scanning);
  $('pauseBtn').textContent = T('일시정지');
  $('pauseBtn').dataset.t = '일시정지';
  const gen = ++S.pollGen;
  if (scanning) { drawProgress(null); poll(gen); } else { pollOnce().then(() => refreshAll(true)); }
}

function resetFilterControls() {
  $('fQ').value = '0'; $('fSize').value = ''; $('fSrc').value = '0'; $('fFrom').value = ''; $('fTo').value = ''; $('fSearch').value = '';
}

let refreshing = null, lastRefresh = 0, lastSig = '';
async function poll(gen) {
  while (gen === S.pollGen) {
    let p;
    const live = ticket('progress');
    try { p = await rpc('progress'); } catch (e) { await sleep(1200); continue; }
    if (gen !== S.pollGen) return;
    if (!live()) continue;  // a redraw asked meanwhile and drew the newer figures
    if (p.kind !== 'scan') { await sleep(600); continue; }
    drawProgress(p);
    const sc = has(p, 'scan') ? p.scan : {};
    if (p.running) {
      const sig = [sc.found, sc.delFound, sc.phase].join('|');
      if (!sc.paused && !refreshing && sig !== lastSig && Date.now() - lastRefresh >= 3000) {
        lastSig = sig; lastRefresh = Date.now();
        refreshing = refreshAll(false).finally(() => { refreshing = null; });
      }
      await sleep(600);
      continue;
    }
    // The scan ended.
    S.running = false;
    $('pauseBtn').classList.add('hidden');
    $('stopBtn').classList.add('hidden');
    if (S.last) { S.last.secs = p.elapsed || 0; S.last.bad = sc.bad || p.bad || 0; }
    if (p.err) {
      toast(p.err);
      if (!sc.found) { goHome(true); return; }
    }
    if (refreshing) await refreshing;
    await refreshAll(true);
    if (S.last && !S.last.deep && !sc.found && noFileSystem()) $('deepHint').classList.remove('hidden');
    return;
  }
}
const sleep = ms => new Promise(r => setTimeout(r, ms));
// After a save the task record speaks of the save: the scan's last figures are drawn again.
async function pollOnce() {
  const live = ticket('progress');
  const p = await quiet('progress');
  if (!live()) return;
  if (p && p.kind === 'scan') drawProgress(p);
  else if (S.lastProg) drawProgress(S.lastProg);
}

function noFileSystem() {
  const parts = (S.sum && S.sum.parts) || [];
  return !parts.some(p => p.fs && p.fs !== 'RAW');
}

// A stopped scan keeps the phase it was stopped in and that phase's figures: say where it stopped.
function stoppedAt(sc) {
  const fig = n => (sc.bytes ? fmtSize(n) : Number(n).toLocaleString());
  return Tf('{s} 단계에서 중지됨', { s: sc.phase ? T(sc.phase) : T('준비 중') }) + (sc.total > 0 ? ' (' + fig(sc.done) + ' / ' + fig(sc.total) + ')' : '');
}
function drawProgress(p) {
  S.lastProg = p;
  const sc = has(p, 'scan') ? p.scan : {};
  const done = !p || !p.running;
  let pct = 0;
  if (p && !p.running && !p.err && !sc.stopped) pct = 100;
  else if (sc.total > 0) pct = Math.min(100, sc.done / sc.total * 100);
  $('pctLbl').textContent = (pct < 10 && pct > 0 ? pct.toFixed(1) : Math.floor(pct)) + '%';
  $('progFill').style.width = pct + '%';
  let ph;
  if (p && p.err) ph = p.err;
  else if (sc.stopped) ph = stoppedAt(sc);
  else if (sc.paused) ph = T('일시정지됨');
  else if (p && p.running) ph = sc.phase ? T(sc.phase) : T('준비 중');
  else if (p) ph = T('스캔 완료');
  else ph = T('준비 중');
  if (S.offline && !(p && p.running)) ph = T('오프라인 세션입니다. 원본 디스크가 연결되어 있어야 데이터를 읽을 수 있습니다');
  $('phaseLbl').textContent = ph;
  $('stFound').textContent = (sc.found || 0).toLocaleString();
  $('stDel').textContent = (sc.delFound || 0).toLocaleString();
  $('stSpeedBox').classList.toggle('hidden', !sc.bytes);
  $('stSpeed').textContent = Math.round(sc.speed || (p && p.speed) || 0) + ' MB/s';
  $('stElapsed').textContent = fmtDur(p ? p.elapsed : 0);
  const eta = p && p.running && p.eta >= 0 ? T('남은 시간 %s').replace('%s', fmtDur(p.eta)) : '';
  $('stEta').textContent = eta;
  void done;
}

$('pauseBtn').onclick = async () => {
  const want = $('pauseBtn').dataset.t !== '재개';
  let paused;
  try { paused = await call('pauseScan', want); } catch (e) { return; }
  $('pauseBtn').dataset.t = paused ? '재개' : '일시정지';
  $('pauseBtn').textContent = T($('pauseBtn').dataset.t);
  refreshAll(false);
};
$('stopBtn').onclick = () => call('stopTask').catch(() => {});
$('homeBtn').onclick = () => goHome(false);
async function goHome(force) {
  if (!force && S.total > 0 && !(await ask(T('홈으로 돌아갈까요?')))) return;
  S.pollGen++;
  await quiet('closeSource');
  S.screen = 'home';
  S.sum = null;
  $('explorer').classList.remove('on');
  $('home').classList.add('on');
  loadDevices();
}
$('saveSessBtn').onclick = async () => {
  const p = await PAGE_PICKS.pickSaveSnapshot('Kirovel2_' + today() + '.kv2scan');
  if (!p) return;
  try { await call('saveSnapshot', p); toast(T('저장했습니다: ') + p); } catch (e) { /* shown */ }
};
$('csvBtn').onclick = async () => {
  let p;
  try { p = await PAGE_PICKS.exportList(); } catch (e) { return; }
  if (p) toast(T('저장했습니다: ') + p);
};
$('deepAgainBtn').onclick = async () => {
  if (!S.target) { toast(T('스캔할 대상을 선택하세요')); return; }
  setMode(true);
  await startScan(true);
};

// Reloads the summary, the tree and the list's first page (full: also the whole cache).
async function refreshAll(full) {
  const live = ticket('summary');
  const [sum] = await Promise.all([quiet('summary'), drawTree()]);
  if (sum && live()) S.sum = sum;
  await reloadList(!full);
  if (!S.curId) drawSummary();
}

// --- trees ---
$('treeTypeBtn').onclick = () => { S.treeMode = 'type'; drawTree(); };
$('treeDirBtn').onclick = () => { S.treeMode = 'dir'; drawTree(); };
async function drawTree() {
  $('treeTypeBtn').classList.toggle('on', S.treeMode === 'type');
  $('treeDirBtn').classList.toggle('on', S.treeMode === 'dir');
  $('treeTypeBtn').setAttribute('aria-selected', S.treeMode === 'type');
  $('treeDirBtn').setAttribute('aria-selected', S.treeMode === 'dir');
  const box = $('tree');
  const del = S.q.delOnly;
  const live = ticket('tree');
  if (S.treeMode === 'type') {
    const groups = (await quiet('typeTree', del)) || [];
    if (!live()) return;
    const frag = [];
    const tot = groups.reduce((a, g) => a + g.c, 0);
    frag.push(treeItem({ label: T('전체 파일'), count: tot, on: S.q.cat === -1 && !S.q.ext, click: () => setCat(-1, ''), depth: 0 }));
    for (const g of groups) {
      const open = S.openGroups.has(g.cat);
      frag.push(treeItem({ label: T(CAT_NAMES[g.cat]), count: g.c, depth: 0, expand: g.exts && g.exts.length ? (open ? '▾' : '▸') : '', dot: CAT_COLORS[g.cat], on: S.q.cat === g.cat && !S.q.ext,
        toggle: () => { if (open) S.openGroups.delete(g.cat); else S.openGroups.add(g.cat); drawTree(); }, click: () => setCat(g.cat, '') }));
      if (open) for (const x of g.exts || []) {
        frag.push(treeItem({ label: x.e === '__NONE__' ? T('(확장자 없음)') : x.e.toUpperCase(), count: x.c, depth: 1, dot: CAT_COLORS[g.cat], on: S.q.cat === g.cat && S.q.ext === x.e, click: () => setCat(g.cat, x.e) }));
      }
    }
    box.replaceChildren(...frag);
  } else {
    const frag = [treeItem({ label: T('모든 위치'), count: '', depth: 0, on: !S.q.dir, click: () => setDir('') })];
    async function walk(path, depth) {
      const items = (await quiet('tree', path, del)) || [];
      if (!live()) return;
      for (const it of items) {
        const open = S.openDirs.has(it.p);
        const label = T(it.n) + (has(it, 'a') ? ' (' + it.a + ')' : '');
        frag.push(treeItem({ label, count: it.c, depth, expand: it.k ? (open ? '▾' : '▸') : '', raw: it.n.startsWith('['), on: S.q.dir === it.p, path: it.p,
          toggle: () => { if (open) S.openDirs.delete(it.p); else S.openDirs.add(it.p); drawTree(); }, click: () => setDir(it.p) }));
        if (open && it.k) await walk(it.p, depth + 1);
      }
    }
    await walk('', 1);
    if (!live()) return;
    box.replaceChildren(...frag);
  }
}
function treeItem(o) {
  const b = el('button', { class: 'ti' + (o.on ? ' on' : ''), role: 'treeitem', style: 'padding-left:' + (4 + o.depth * 14) + 'px', 'data-path': o.path, 'aria-expanded': o.expand ? String(o.expand === '▾') : null },
    el('span', { class: 'x', onclick: ev => { if (o.toggle) { ev.stopPropagation(); o.toggle(); } } }, o.expand || ''),
    o.dot ? el('span', { class: 'dot', style: 'background:' + o.dot }) : el('span', { class: o.raw ? 'fold raw' : 'fold', 'aria-hidden': 'true' }),
    el('span', { class: 'n', text: o.label, title: o.label }), el('span', { class: 'c', text: o.count === '' ? '' : String(o.count) }));
  b.onclick = o.click;
  b.onkeydown = ev => {
    if ((ev.key === 'ArrowRight' && o.expand === '▸') || (ev.key === 'ArrowLeft' && o.expand === '▾')) { ev.preventDefault(); o.toggle(); }
  };
  return b;
}
function setCat(cat, ext) {
  S.q.cat = cat; S.q.ext = ext; S.q.dir = '';
  if (cat === 1 && !ext) setView('gal', true);
  drawTree();
  reloadList(false);
}
function setDir(p) { S.q.dir = p; S.q.sub = true; S.q.cat = -1; S.q.ext = ''; drawTree(); reloadList(false); }

// --- filters and sorting ---
function fillSrcSelect() {
  const s = $('fSrc'), v = s.value || '0';
  s.replaceChildren(el('option', { value: '0', text: T('모두') }), ...SRC_NAMES.slice(1).map((n, i) => el('option', { value: String(i + 1), text: T(n) })));
  s.value = v;
}
$('delOnly').onchange = () => { S.q.delOnly = $('delOnly').checked; drawTree(); reloadList(false); };
$('fQ').onchange = () => { S.q.minQ = +$('fQ').value; reloadList(false); };
$('fSize').onchange = () => {
  const v = $('fSize').value, M = 1048576;
  S.q.minSize = v === 'm' ? M : v === 'l' ? 50 * M : 0;
  S.q.maxSize = v === 's' ? M : v === 'm' ? 50 * M : 0;
  reloadList(false);
};
$('fSrc').onchange = () => { S.q.src = +$('fSrc').value; reloadList(false); };
const dayStart = v => (v ? Date.parse(v + 'T00:00:00Z') / 1000 : 0);
$('fFrom').onchange = () => { S.q.dateFrom = dayStart($('fFrom').value); reloadList(false); };
$('fTo').onchange = () => { S.q.dateTo = $('fTo').value ? dayStart($('fTo').value) + 86399 : 0; reloadList(false); };
let searchTimer = 0;
$('fSearch').oninput = () => { clearTimeout(searchTimer); searchTimer = setTimeout(() => { S.q.search = $('fSearch').value; reloadList(false); }, 200); };
$('fReset').onclick = () => {
  const keep = { delOnly: S.q.delOnly, scopeDir: S.q.scopeDir, sort: S.q.sort, desc: S.q.desc, cat: S.q.cat, ext: S.q.ext, dir: S.q.dir, sub: S.q.sub };
  S.q = Object.assign(defaultQuery(), keep);
  resetFilterControls();
  reloadList(false);
};
document.querySelectorAll('#listHead .col').forEach(b => {
  b.onclick = () => {
    const k = b.dataset.sort;
    if (S.q.sort === k) S.q.desc = !S.q.desc;
    else { S.q.sort = k; S.q.desc = k === 'size' || k === 'time' || k === 'q'; }
    reloadList(false);
  };
});
function drawSortMarks() {
  document.querySelectorAll('#listHead .col').forEach(b => {
    const on = b.dataset.sort === S.q.sort;
    b.classList.toggle('sorted', on);
    b.textContent = T(b.dataset.t) + (on ? (S.q.desc ? ' ▼' : ' ▲') : '');
    b.title = T(b.dataset.t);
    b.setAttribute('aria-sort', on ? (S.q.desc ? 'descending' : 'ascending') : 'none');
  });
}

// --- the virtual list ---
$('viewList').onclick = () => setView('list');
$('viewGal').onclick = () => setView('gal');
function setView(v, quietly) {
  S.view = v;
  $('viewList').classList.toggle('on', v === 'list');
  $('viewGal').classList.toggle('on', v === 'gal');
  $('viewList').setAttribute('aria-pressed', v === 'list');
  $('viewGal').setAttribute('aria-pressed', v === 'gal');
  $('listHead').classList.toggle('hidden', v === 'gal');
  if (!quietly) drawRows();
}

// keepCache: a live refresh during the scan; the total may have grown.
function reloadList(keepCache) {
  S.gen++;
  S.cache = new Map();
  if (!keepCache) $('listBox').scrollTop = 0;
  drawSortMarks();
  const first = Math.floor(Math.floor(scrollMap().top) * geometry().per / PAGE);
  return fetchPage(first).then(drawRows);
}
const pending = new Map();
function fetchPage(p) {
  const gen = S.gen, key = gen + ':' + p;
  if (S.cache.has(p)) return Promise.resolve(S.cache.get(p));
  if (pending.has(key)) return pending.get(key);
  const q = Object.assign({}, S.q, { offset: p * PAGE, limit: PAGE });
  const pr = quiet('query', q).then(r => {
    pending.delete(key);
    if (gen !== S.gen || !r) return null;  // an answer for an older query never reaches the list
    S.cache.set(p, r.rows);
    S.total = r.total; S.totalSize = r.size;
    S.selN = r.selCount; S.selS = r.selSize;
    drawSel();
    return r.rows;
  });
  pending.set(key, pr);
  return pr;
}
function geometry() {
  const box = $('listBox');
  if (S.view === 'list') return { per: 1, rowH: ROW_H };
  const per = Math.max(1, Math.floor((box.clientWidth - TILE_GAP) / (TILE_W + TILE_GAP)));
  return { per, rowH: TILE_ROW };
}
let drawQueued = false;
$('listBox').addEventListener('scroll', () => { if (!drawQueued) { drawQueued = true; requestAnimationFrame(() => { drawQueued = false; drawRows(); }); } });
window.addEventListener('resize', () => drawRows());
// Browsers cap an element's height (about 33 million pixels), so a list taller than MAX_PX is
// drawn over a shorter spacer: the scroll position then maps to a row proportionally.
const MAX_PX = 10000000;
function scrollMap() {
  const box = $('listBox'), g = geometry();
  const rows = Math.ceil(S.total / g.per), full = rows * g.rowH, h = Math.min(full, MAX_PX);
  const vis = box.clientHeight / g.rowH;
  let top = box.scrollTop / g.rowH;
  if (full > MAX_PX) { const maxScroll = Math.max(1, h - box.clientHeight); top = Math.min(1, box.scrollTop / maxScroll) * Math.max(0, rows - vis); }
  return { g, rows, h, vis, top, shift: box.scrollTop - top * g.rowH, scaled: full > MAX_PX };
}
function scrollToRow(r) {
  const m = scrollMap(), box = $('listBox');
  if (!m.scaled) {
    const y = r * m.g.rowH;
    if (y < box.scrollTop) box.scrollTop = y;
    if (y + m.g.rowH > box.scrollTop + box.clientHeight) box.scrollTop = y + m.g.rowH - box.clientHeight;
  } else if (r < m.top || r + 1 > m.top + m.vis) {
    const want = r < m.top ? r : r + 1 - m.vis;
    box.scrollTop = want / Math.max(1, m.rows - m.vis) * (m.h - box.clientHeight);
  }
}
function drawRows() {
  const m = scrollMap(), g = m.g;
  $('listSpacer').style.height = m.h + 'px';
  const first = Math.max(0, Math.floor(m.top) - EXTRA_ROWS);
  const last = Math.min(m.rows - 1, Math.ceil(m.top + m.vis) + EXTRA_ROWS);
  const out = [];
  const need = new Set();
  for (let r = first; r <= last; r++) {
    for (let c = 0; c < g.per; c++) {
      const i = r * g.per + c;
      if (i >= S.total) break;
      const page = Math.floor(i / PAGE);
      const rowsOf = S.cache.get(page);
      if (!rowsOf) { need.add(page); continue; }
      const f = rowsOf[i - page * PAGE];
      if (!f) continue;
      const y = r * g.rowH + m.shift;
      out.push(S.view === 'list' ? listRow(f, i, y) : tile(f, i, y, c));
    }
  }
  $('listRows').replaceChildren(...out);
  for (const p of need) fetchPage(p).then(x => { if (x) drawRows(); });
  const empty = S.total === 0;
  $('listEmpty').classList.toggle('hidden', !empty);
  $('listEmpty').textContent = T(S.running ? '불러오는 중…' : '표시할 파일이 없습니다');
  $('totalInfo').textContent = Tf('파일 {n}개', { n: S.total.toLocaleString() }) + ' · ' + fmtSize(S.totalSize);
}
function qBadge(f) {
  const q = f.x ? f.q : 0;  // a live file has not been checked: no grade is shown for it
  const t = f.x ? T(Q_NAMES[q] || Q_NAMES[0]) : T('정상');
  return el('span', { class: 'qb q' + q, text: t, title: t });
}
function catIcon(c) { return el('span', { class: 'ico', style: 'background:' + (CAT_COLORS[c] || CAT_COLORS[0]), 'aria-hidden': 'true', text: CAT_ICONS[c] || '•' }); }
function listRow(f, i, top) {
  const chk = el('input', { type: 'checkbox', 'aria-label': f.n, onclick: ev => { ev.stopPropagation(); selectOne(f, chk.checked); } });
  chk.checked = !!f.sel;
  const r = el('div', { class: 'r' + (f.id === S.curId ? ' cur' : ''), style: 'top:' + top + 'px', 'data-id': f.id, 'data-i': i, tabindex: '0', role: 'row', title: (f.d || '') + '\\' + f.n },
    chk,
    el('div', { class: 'cname' }, catIcon(f.c), el('span', { text: f.n })),
    el('div', { class: 'csize', text: fmtSize(f.s) }),
    el('div', { class: 'ctime', text: fmtTime(f.t) }),
    el('div', { class: 'cext', text: (f.e || '').toUpperCase() }),
    el('div', { class: 'cq' }, qBadge(f)));
  r.onclick = () => openPreview(f.id, i);
  r.ondblclick = () => selectOne(f, !f.sel);
  r.onkeydown = ev => rowKey(ev, f, i);
  return r;
}
function tile(f, i, top, col) {
  const chk = el('input', { type: 'checkbox', 'aria-label': f.n, onclick: ev => { ev.stopPropagation(); selectOne(f, chk.checked); } });
  chk.checked = !!f.sel;
  const th = el('div', { class: 'th' });
  const thumbOK = NATIVE && !S.offline && THUMB_EXT.has((f.e || '').toLowerCase()) && f.s < 40000000 && !(f.x && f.q === 1);
  if (thumbOK) th.append(el('img', { loading: 'lazy', alt: f.n, src: '/thumb/' + f.id + '?t=' + TOKEN, onerror: ev => ev.target.replaceWith(catIcon(f.c)) }));
  else th.append(catIcon(f.c));
  const t = el('div', { class: 'tile' + (f.id === S.curId ? ' cur' : ''), style: 'top:' + (top + 5) + 'px;left:' + (TILE_GAP + col * (TILE_W + TILE_GAP)) + 'px', 'data-id': f.id, 'data-i': i, tabindex: '0', title: (f.d || '') + '\\' + f.n },
    chk, th, el('div', { class: 'tn', text: f.n }), el('div', { class: 'tn muted', text: fmtSize(f.s) }));
  t.onclick = () => openPreview(f.id, i);
  t.ondblclick = () => selectOne(f, !f.sel);
  t.onkeydown = ev => rowKey(ev, f, i);
  return t;
}
function rowKey(ev, f, i) {
  if (ev.key === 'Enter') { ev.preventDefault(); openPreview(f.id, i); }
  else if (ev.key === ' ') { ev.preventDefault(); selectOne(f, !f.sel); }
  else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    const step = S.view === 'list' ? 1 : geometry().per;
    const j = Math.max(0, Math.min(S.total - 1, i + (ev.key === 'ArrowDown' ? step : -step)));
    scrollToRow(Math.floor(j / geometry().per));
    drawRows();
    const n = $('listRows').querySelector('[data-i="' + j + '"]');
    if (n) n.focus();
  }
}

// --- selection ---
async function selectOne(f, on) {
  let r;
  try { r = await call('selectIds', [f.id], on); } catch (e) { return; }
  f.sel = on;
  [S.selN, S.selS] = r;
  drawSel();
  drawRows();
}
$('selAllBtn').onclick = async () => {
  let r;
  try { r = await call('selectQuery', S.q, true); } catch (e) { return; }
  [S.selN, S.selS] = r;
  for (const rows of S.cache.values()) rows.forEach(x => { x.sel = true; });
  drawSel(); drawRows();
};
$('selClearBtn').onclick = clearSel;
async function clearSel() {
  try { await call('clearSel'); } catch (e) { return; }
  S.selN = 0; S.selS = 0;
  for (const rows of S.cache.values()) rows.forEach(x => { x.sel = false; });
  drawSel(); drawRows();
}
$('headChk').onclick = () => {
  if (S.total > 0 && S.selN >= S.total) clearSel(); else $('selAllBtn').onclick();
};
function drawSel() {
  $('selInfo').textContent = Tf('선택됨 {n}개 · {s}', { n: (S.selN || 0).toLocaleString(), s: fmtSize(S.selS) });
  $('recoverBtn').disabled = !S.selN;
  $('headChk').checked = S.total > 0 && S.selN >= S.total;
}

// --- preview ---
function rowById(id) { for (const rows of S.cache.values()) { const f = rows.find(x => x.id === id); if (f) return f; } return null; }
async function openPreview(id, i) {
  S.curId = id; S.curRow = i;
  $('listRows').querySelectorAll('.cur').forEach(x => x.classList.remove('cur'));
  const n = $('listRows').querySelector('[data-id="' + id + '"]');
  if (n) n.classList.add('cur');
  const f = rowById(id);
  const live = ticket('preview');
  let p;
  try { p = await call('preview', id); } catch (e) { return; }
  if (!live() || S.curId !== id) return;
  drawPreview(f, p);
}
function drawPreview(f, p) {
  const pv = el('div', { class: 'pv', id: 'pvBox' });
  const badQ = f && f.x && f.q === 1;
  if (p.kind === 'img' && !badQ) {
    pv.append(el('img', { id: 'pvImg', alt: f ? f.n : '', src: p.url, onerror: ev => ev.target.replaceWith(el('span', { class: 'muted', text: T('이미지를 표시할 수 없습니다') })) }));
  } else if (p.kind === 'video') pv.append(el('video', { id: 'pvVideo', src: p.url, controls: true, preload: 'metadata' }));
  else if (p.kind === 'audio') pv.append(el('audio', { id: 'pvAudio', src: p.url, controls: true }));
  else if (p.kind === 'pdf') pv.append(el('iframe', { id: 'pvPdf', title: f ? f.n : 'pdf', src: p.url + '#toolbar=0' }));
  else if (p.kind === 'text') pv.append(el('pre', { id: 'pvText', text: p.text }));
  else if (p.hex && !badQ) pv.append(el('pre', { class: 'hex', id: 'pvHexView', text: p.hex }));
  else pv.append(el('div', { style: 'text-align:center' }, catIcon(f ? f.c : 0), el('div', { class: 'muted', text: T('미리보기 없음') })));
  const kv = el('dl', { class: 'kv' });
  const add = (k, v) => kv.append(el('dt', { text: k }), el('dd', { text: v }));
  if (f) {
    add(T('이름'), f.n);
    add(T('품질'), f.x ? T(Q_NAMES[f.q] || Q_NAMES[0]) : T('정상'));
    add(T('위치'), f.d || '\\');
    add(T('크기'), fmtSize(f.s) + ' (' + Tf('%d바이트', {}).replace('%d', f.s.toLocaleString()) + ')');
    add(T('수정 날짜'), fmtTime(f.t));
  }
  for (const [k, v] of Object.entries(p.info || {})) add(k, v);
  const kids = [pv];
  if (p.headOK === 1) kids.push(el('span', { class: 'hb ok', text: T('파일 앞부분 형식 일치') }));
  if (p.headOK === 0) kids.push(el('span', { class: 'hb bad', text: T('앞부분 손상') }));
  kids.push(el('h3', { text: T('파일 정보') }), kv);
  if (p.hex && !pv.querySelector('#pvHexView')) kids.push(el('h3', { text: T('헥스 보기') }), el('pre', { class: 'hex', id: 'pvHex', text: p.hex }));
  $('prevPanel').replaceChildren(...kids);
}
function drawSummary() {
  const s = S.sum;
  const box = $('prevPanel');
  if (!s) { box.replaceChildren(el('div', { class: 'empty', text: T(S.running ? '불러오는 중…' : '찾은 파일이 없습니다') })); return; }
  const kv = el('dl', { class: 'kv' });
  const add = (k, v) => kv.append(el('dt', { text: k }), el('dd', { text: v }));
  for (const [k, v] of Object.entries(s.info || {})) add(k, v);
  add(T('전체 항목'), (s.total || 0).toLocaleString());
  add(T('삭제됨'), (s.deleted || 0).toLocaleString() + ' · ' + fmtSize(s.delSize));
  add(T('배드섹터'), String(s.bad || 0));
  const parts = colTable([['part', '위치', p => p.letter || Tf('파티션 {n}', { n: p.index })], ['fs', '파일 시스템', p => p.fs || 'RAW'],
    ['type', '종류', p => T(p.type)], ['size', '크기', p => fmtSize(p.size)]], s.parts, () => ({}));
  box.replaceChildren(el('h3', { text: T('스캔 요약') }), kv, el('h3', { text: T('파티션 목록') }), parts);
}

// --- saving found files ---
$('recoverBtn').onclick = saveDialog;
function saveDialog() {
  let close, dest = '', stopPoll = false;
  const destIn = el('input', { id: 'svDest', readonly: true, 'aria-label': T('저장 위치') });
  const msg = el('div', { id: 'svMsg' });
  const keep = el('input', { type: 'checkbox', id: 'svKeep', checked: true });
  const time = el('input', { type: 'checkbox', id: 'svTime', checked: true });
  const start = el('button', { class: 'btn primary', id: 'svStart', text: T('저장 시작'), disabled: true });
  const cancel = el('button', { class: 'btn', text: T('취소'), onclick: () => { stopPoll = true; close(); } });
  const body = el('div', {},
    el('p', { text: Tf('선택한 파일: {n}개 ({s})', { n: S.selN.toLocaleString(), s: fmtSize(S.selS) }) }),
    el('label', { class: 'row' }, el('span', { text: T('저장 위치') }), destIn,
      el('button', { class: 'btn', id: 'svBrowse', text: T('찾아보기'), onclick: browse })), msg,
    el('label', { class: 'check' }, keep, T('원래 폴더 구조 유지')),
    el('label', { class: 'check' }, time, T('원래 수정 날짜로 복원')));
  const btns = el('div', { class: 'btns' }, cancel, start);
  const box = el('div', { class: 'dlg', role: 'dialog', 'aria-modal': 'true', id: 'saveDlg' }, el('h2', { text: T('복구한 파일 저장') }), body, btns);
  close = openDlg(box, () => { if (!S.saving) { stopPoll = true; close(); } });
  async function browse() {
    const p = await PAGE_PICKS.pickFolder('복구한 파일을 저장할 위치 (원본과 다른 드라이브)').catch(() => '');
    if (!p) return;
    let c;
    try { c = await call('checkDest', p); } catch (e) { return; }
    msg.replaceChildren();
    if (c.blocked) { msg.append(el('div', { class: 'warn', text: T('원본 디스크의 파티션은 선택할 수 없습니다. 다른 디스크를 선택하세요.') })); dest = ''; destIn.value = ''; start.disabled = true; return; }
    if (c.sameVol) { msg.append(el('div', { class: 'warn', text: T('원본 드라이브는 선택할 수 없습니다. 다른 드라이브(외장 하드·USB)를 선택하세요.') })); dest = ''; destIn.value = ''; start.disabled = true; return; }
    if (c.free >= 0 && c.free < S.selS) msg.append(el('div', { class: 'warn', text: T('빈 공간이 부족합니다') + ' — ' + Tf('남은 공간: {f}', { f: fmtSize(c.free) }) }));
    dest = p; destIn.value = p; start.disabled = false;
  }
  start.onclick = async () => {
    try { await call('startSave', dest, { keepDirs: keep.checked, setTime: time.checked }); } catch (e) { return; }
    S.saving = true;
    const stop = el('button', { class: 'btn danger', id: 'svStop', text: T('중지'), onclick: () => call('stopTask').catch(() => {}) });
    const prog = el('div', { id: 'svProg' });
    const bar = el('div', { class: 'bar' }, el('div', { id: 'svFill' }));
    body.replaceChildren(el('p', { text: T('저장 중…') }), bar, prog);
    btns.replaceChildren(stop);
    for (;;) {
      await sleep(500);
      if (stopPoll) return;
      const p = await quiet('progress');
      if (!p || p.kind !== 'save') continue;
      const r = has(p, 'save') ? p.save : {};
      $('svFill').style.width = (r.total ? r.done / r.total * 100 : 0) + '%';
      prog.textContent = (r.done || 0) + ' / ' + (r.total || 0) + '  ' + (r.cur || '') + '  ' + fmtSize(r.currentBytes) + ' / ' + fmtSize(r.currentSize);
      if (p.running) continue;
      S.saving = false;
      S.saveResult = r;
      const head = p.err ? p.err : r.stopped ? T('중지됨') : T('저장 완료');
      const kv = el('dl', { class: 'kv', id: 'svResult' });
      const add = (k, v) => kv.append(el('dt', { text: k }), el('dd', { text: v }));
      add(T('저장 위치'), r.dest || dest);
      add(T('저장됨 (열기 미검증)'), String(r.ok || 0));
      add(T('일부 손상 가능'), String(r.partial || 0));
      add(T('실패'), String(r.fail || 0));
      body.replaceChildren(el('h3', { id: 'svHead', text: head }), kv);
      btns.replaceChildren(el('button', { class: 'btn', text: T('폴더 열기'), onclick: () => call('openPath', r.dest || dest).catch(() => {}) }),
        el('button', { class: 'btn primary', id: 'svClose', text: T('닫기'), onclick: () => close() }));
      btns.querySelector('.primary').focus();
      return;
    }
  };
}

// ================= file repair =================
const REP = { items: [], tab: 'all', ref: '', cur: 0, ticks: {} };
function repVisible() { return REP.items.filter(it => REP.tab === 'all' || it.kind === REP.tab); }
// Every answer that carries the list goes through here. An answer overtaken by a newer request
// is not drawn; the list is asked for again instead, because a long run that ends after a
// later request still changed the items.
async function repList(quietly, name, ...args) {
  const live = ticket('repairList');
  const list = quietly ? await quiet(name, ...args) : await call(name, ...args);
  if (list && live()) setItems(list);
  else if (list) loadRepair();
  return list;
}
function loadRepair() { return repList(true, 'repairList'); }
function setItems(list) {
  for (const it of list) if (!(it.id in REP.ticks)) REP.ticks[it.id] = true;
  REP.items = list;
  drawRepair();
}
document.querySelectorAll('#repTabs .tab').forEach(b => { b.onclick = () => { REP.tab = b.dataset.tab; drawRepair(); }; });
const REP_STATUS = { repaired: ['수리 완료', 'ok'], partial: ['부분 복원', 'part'], failed: ['실패', 'bad'], pending: ['대기', ''] };
function drawRepair() {
  document.querySelectorAll('#repTabs .tab').forEach(b => { b.classList.toggle('on', b.dataset.tab === REP.tab); b.setAttribute('aria-selected', b.dataset.tab === REP.tab); });
  const tb = $('repTable').querySelector('tbody');
  const vis = repVisible();
  tb.replaceChildren(...vis.map(it => {
    const chk = el('input', { type: 'checkbox', 'aria-label': it.name, onchange: () => { REP.ticks[it.id] = chk.checked; } });
    chk.checked = !!REP.ticks[it.id];
    const [st, cls] = REP_STATUS[it.status] || REP_STATUS.pending;
    return el('tr', { tabindex: '0', 'data-id': it.id, class: it.id === REP.cur ? 'cur' : '', onclick: () => repPreview(it.id), onkeydown: ev => { if (ev.key === 'Enter') repPreview(it.id); } },
      el('td', {}, chk),
      el('td', { 'data-col': 'name' }, el('div', { class: 'clip', text: it.name, title: it.name }), el('small', { class: 'muted clip', text: it.origPath, title: it.origPath })),
      el('td', { 'data-col': 'ext', text: it.ext.toUpperCase() }),
      el('td', { 'data-col': 'size', text: fmtSize(it.origSize) + (it.newSize ? ' → ' + fmtSize(it.newSize) : '') }),
      el('td', { 'data-col': 'status' }, el('span', { class: 'tag ' + cls, 'data-status': it.status, text: T(st), title: T(st) })),
      el('td', { 'data-col': 'note', text: it.note }),
      el('td', {}, el('button', { class: 'btn ghost', 'aria-label': T('제거'), text: '×', onclick: ev => { ev.stopPropagation(); repList(false, 'repairRemove', it.id).catch(() => {}); } })));
  }));
  $('repEmpty').classList.toggle('hidden', vis.length > 0);
  const n = st => REP.items.filter(i => i.status === st).length;
  $('repFoot').textContent = Tf('전체 {a}개 · 수리 성공 {b}개', { a: REP.items.length, b: n('repaired') }) + ' · ' + Tf('부분 복원 {n}개', { n: n('partial') });
  $('repRefLbl').textContent = REP.ref ? Tf('샘플 영상: {n}', { n: REP.ref.split(/[\\/]/).pop() }) : T('샘플 영상: 미선택 (moov 유실 시 필요)');
}
$('repAddBtn').onclick = async () => {
  const ps = await PAGE_PICKS.pickRepairFiles(REP.tab).catch(() => []);
  if (!ps || !ps.length) return;
  await repList(false, 'repairAddFiles', ps).catch(() => {});
};
$('repRefBtn').onclick = async () => { const p = await PAGE_PICKS.pickRefVideo().catch(() => ''); if (p) { REP.ref = p; drawRepair(); } };
$('repRunBtn').onclick = async () => {
  const ids = repVisible().map(i => i.id);
  if (!ids.length) { toast(T('수리할 손상 파일을 추가하세요')); return; }
  let list;
  try { list = await repList(false, 'repairRun', ids, REP.ref); } catch (e) { return; }
  const good = list.filter(i => ids.includes(i.id) && (i.status === 'repaired' || i.status === 'partial'));
  toast(Tf('수리 완료: {n}개 가능', { n: good.length }));
  if (good.length) repPreview(good[0].id);
};
$('repSaveBtn').onclick = async () => {
  const ids = REP.items.filter(i => REP.ticks[i.id] && (i.status === 'repaired' || i.status === 'partial')).map(i => i.id);
  if (!ids.length) { toast(T('저장할 수리 완료 파일이 없습니다')); return; }
  const dir = await PAGE_PICKS.pickAnyFolder('저장할 폴더를 선택해 주세요').catch(() => '');
  if (!dir) return;
  let r;
  try { r = await call('repairSave', ids, dir); } catch (e) { return; }
  toast(Tf('수리 저장 완료: {n}개', { n: r.ok }) + (r.fail ? ' · ' + Tf('실패 {n}개', { n: r.fail }) : ''));
  if (has(r, 'errors')) for (const line of r.errors) toast(line);
  if (await ask(T('폴더 열기') + '?')) call('openPath', r.dest).catch(() => {});
};
$('repClearBtn').onclick = async () => {
  ticket('repairList');
  try { await call('repairClear'); } catch (e) { return; }
  REP.items = []; REP.ticks = {}; REP.cur = 0; ticket('repPreview');
  drawRepair(); $('repPrev').replaceChildren();
};
async function repPreview(id) {
  REP.cur = id;
  $('repTable').querySelectorAll('tbody tr').forEach(tr => tr.classList.toggle('cur', +tr.dataset.id === id));
  const live = ticket('repPreview');
  let p;
  try { p = await call('repairPreview', id); } catch (e) { return; }
  if (!live()) return;
  const it = REP.items.find(x => x.id === id);
  $('repPrev').replaceChildren(...previewParts(p, it ? it.name : '', 'rp'));
}
// The preview box and the facts under it, as every screen draws a preview answer (kind, url,
// text, hex, info): without a picture, video, sound, document or text, the first bytes are
// shown in the box instead.
function previewParts(p, name, idp) {
  const pv = el('div', { class: 'pv', id: idp + 'Box' });
  let hexShown = false;
  if (p.kind === 'img') pv.append(el('img', { id: idp + 'Img', src: p.url, alt: name, onerror: ev => ev.target.replaceWith(el('span', { class: 'muted', text: T('이미지를 표시할 수 없습니다') })) }));
  else if (p.kind === 'video') pv.append(el('video', { id: idp + 'Video', src: p.url, controls: true, preload: 'metadata' }));
  else if (p.kind === 'audio') pv.append(el('audio', { id: idp + 'Audio', src: p.url, controls: true }));
  else if (p.kind === 'pdf') pv.append(el('iframe', { id: idp + 'Pdf', title: name || 'pdf', src: p.url + '#toolbar=0' }));
  else if (p.kind === 'text') pv.append(el('pre', { id: idp + 'Text', text: p.text }));
  else if (p.hex) { pv.append(el('pre', { class: 'hex', id: idp + 'HexView', text: p.hex })); hexShown = true; }
  else pv.append(el('span', { class: 'muted', text: T('미리보기 없음') }));
  const kv = el('dl', { class: 'kv' });
  for (const [k, v] of Object.entries(p.info)) kv.append(el('dt', { text: k, title: k }), el('dd', { text: v }));
  const out = [pv];
  if (name) out.push(el('h3', { class: 'clip', text: name, title: name }));
  out.push(kv);
  if (p.hex && !hexShown) out.push(el('h3', { text: T('헥스 보기') }), el('pre', { class: 'hex', id: idp + 'Hex', text: p.hex }));
  return out;
}

// ================= phone backup =================
const BK = { discovered: false, list: [], sum: null, dir: '', tab: 'photos', search: '', rows: [], total: 0, ticks: new Set(), cur: -1 };
const BK_LIST_FN = { messages: 'itunesMessages', contacts: 'itunesContacts', notes: 'itunesNotes', calls: 'itunesCalls' };
async function discoverBackups(roots) {
  BK.discovered = true;
  const live = ticket('backups');
  $('bkList').replaceChildren(el('div', { class: 'muted', text: T('백업 찾는 중…') }));
  let l;
  try { l = await call('itunesDiscover', roots); } catch (e) { l = []; }
  if (!live()) return;
  BK.list = l;
  drawBackupList();
  // A folder the user chose opens at once when it holds (or is) a backup that can be read.
  if (roots.length) {
    const root = roots[0].replace(/\/+$/, '');
    const m = BK.list.find(b => !b.encrypted && b.hasManifestDb && (b.dir === root || b.dir.startsWith(root + '/') || b.dir.startsWith(root + '\\')));
    if (m) openBackup(m);
  }
}
function bkReadable(b) { return !b.encrypted && b.hasManifestDb; }
function drawBackupList() {
  const box = $('bkList');
  if (!BK.list.length) { box.replaceChildren(el('div', { class: 'empty', text: T('기본 Apple MobileSync 백업 경로에서 백업을 찾지 못했습니다. [백업 폴더 직접 선택]으로 백업 폴더를 열어 보세요.') })); return; }
  box.replaceChildren(...BK.list.map(b => el('button', { class: 'card', 'data-dir': b.dir, title: b.dir, onclick: () => openBackup(b) },
    el('b', { text: b.deviceName || b.id }),
    el('small', { text: [b.productName || b.productType, b.iosVersion ? 'iOS ' + b.iosVersion : ''].filter(Boolean).join(' · ') }),
    el('small', { text: Tf('마지막 백업: {d}', { d: b.lastBackup }) }),
    el('span', { class: 'tag ' + (bkReadable(b) ? 'ok' : 'bad'), text: T(b.encrypted ? '암호화됨' : b.hasManifestDb ? '추출 가능' : 'Manifest.db 없음') }))));
}
$('bkPickBtn').onclick = async () => { const p = await PAGE_PICKS.pickAnyFolder('백업 폴더 직접 선택').catch(() => ''); if (p) discoverBackups([p]); };
$('bkOtherBtn').onclick = () => { ticket('backupOpen'); BK.sum = null; $('bkOpen').classList.add('hidden'); $('bkList').classList.remove('hidden'); $('bkOtherBtn').classList.add('hidden'); };
async function openBackup(b) {
  if (b.encrypted) { toast(T('암호화된 iTunes 백업은 추출할 수 없습니다')); return; }
  if (!b.hasManifestDb) { toast(T('Manifest.db 파일이 없습니다 (iOS 10 이상 iTunes 로컬 백업 지원)')); return; }
  const live = ticket('backupOpen');
  let s;
  try { s = await call('itunesOpen', b.dir); } catch (e) { return; }
  if (!live()) return;
  BK.sum = s; BK.dir = b.dir; BK.ticks = new Set(); BK.cur = -1;
  $('bkList').classList.add('hidden'); $('bkOpen').classList.remove('hidden'); $('bkOtherBtn').classList.remove('hidden');
  $('bkPrev').replaceChildren();
  redrawBackup();
}
function redrawBackup() {
  if (!BK.sum) { drawBackupList(); return; }
  const counts = BK.sum.counts;
  $('bkTabs').replaceChildren(...BK_TABS.map(([k, n]) => el('button', { class: 'tab' + (BK.tab === k ? ' on' : ''), role: 'tab', 'data-tab': k, 'aria-selected': String(BK.tab === k), onclick: () => { BK.tab = k; redrawBackup(); } }, T(n) + ' ' + counts[k])));
  loadBackupTab();
}
$('bkSearch').oninput = () => { BK.search = $('bkSearch').value; loadBackupTab(); };
// The columns of the record tables: translated head, and how a record fills the cell.
const BK_COLS = {
  contacts: [['name', '이름', c => c.name], ['org', '소속', c => c.org], ['phones', '전화번호', c => c.phones.join(', ')], ['emails', '이메일', c => c.emails.join(', ')], ['note', '메모', c => c.note]],
  calls: [['date', '일시', c => c.date], ['direction', '구분', c => c.direction], ['address', '전화번호', c => c.address], ['name', '이름', c => c.name], ['duration', '통화시간(초)', c => String(c.duration)]],
  files: [['tick', '', null], ['name', '이름', f => f.name], ['relPath', '경로', f => f.relPath], ['size', '크기', f => fmtSize(f.size)]],
};
// "Show deleted": the record lists then also hold the deleted records, each marked in its
// leading text so that every view of the list shows the mark.
$('bkShowDel').onchange = () => loadBackupTab();
function markDeletedRows(rows) {
  const lead = { messages: 'text', contacts: 'name', notes: 'title', calls: 'address' }[BK.tab];
  for (const r of rows) if (has(r, 'deleted') && r.deleted && lead) r[lead] = '[' + T('삭제됨') + '] ' + (r[lead] || '');
}
async function loadBackupTab() {
  const fn = BK_LIST_FN[BK.tab];
  const live = ticket('backupTab');
  let r;
  try { r = fn ? await call(fn, BK.search, 0, 300, $('bkShowDel').checked) : await call('itunesFiles', BK.tab, BK.search, 0, 300); } catch (e) { r = null; }
  if (!live()) return;
  BK.rows = r ? r.rows : [];
  markDeletedRows(BK.rows);
  BK.total = r ? r.total : 0;
  const body = $('bkBody');
  body.dataset.tab = BK.tab;
  if (!BK.rows.length) { body.replaceChildren(el('div', { class: 'empty', text: T(BK.search ? '검색 결과가 없습니다' : '항목 없음') })); return; }
  const more = BK.total > BK.rows.length ? el('div', { class: 'muted', text: Tf('{n}개 중 {m}개 표시', { n: BK.total, m: BK.rows.length }) }) : null;
  if (BK.tab === 'messages') {
    body.replaceChildren(el('div', { class: 'bubbles' }, ...BK.rows.map(m => el('div', { class: 'bub' + (m.fromMe ? ' me' : ''), 'data-id': m.id },
      el('small', { text: [m.chat, m.sender, m.date].filter(Boolean).join(' · ') }), el('div', { class: 'btext', text: m.text })))), more || '');
  } else if (BK.tab === 'notes') {
    body.replaceChildren(...BK.rows.map(n => el('div', { class: 'note', 'data-id': n.id }, el('b', { text: n.title }), el('small', { class: 'muted', text: n.date }), el('div', { class: 'nbody', text: n.body }))), more || '');
  } else if (BK.tab === 'contacts' || BK.tab === 'calls') {
    body.replaceChildren(colTable(BK_COLS[BK.tab], BK.rows, r => ({ 'data-id': r.id })), more || '');
  } else {
    const cols = BK_COLS.files.map(c => c[0] !== 'tick' ? c : ['tick', '', f => {
      const chk = el('input', { type: 'checkbox', 'aria-label': f.name, onclick: ev => ev.stopPropagation(), onchange: () => { if (chk.checked) BK.ticks.add(f.id); else BK.ticks.delete(f.id); } });
      chk.checked = BK.ticks.has(f.id);
      return chk;
    }]);
    body.replaceChildren(colTable(cols, BK.rows, f => ({ tabindex: '0', 'data-id': f.id, class: f.id === BK.cur ? 'cur' : '', onclick: () => bkPreview(f.id), onkeydown: ev => { if (ev.key === 'Enter') bkPreview(f.id); } }), 'files'), more || '');
  }
}
// A table whose columns are all named: [key, translated head, cell of a row (text or node)].
// Cells wrap, or (class "files") end in an ellipsis; each carries its full text as a tooltip.
function colTable(cols, rows, rowAttrs, cls) {
  return el('table', { class: 'tbl fixed ' + (cls || '') },
    el('thead', {}, el('tr', {}, ...cols.map(([k, h]) => el('th', { 'data-col': k, class: 'c-' + k, text: h ? T(h) : '', title: h ? T(h) : null })))),
    el('tbody', {}, ...rows.map(r => el('tr', rowAttrs(r), ...cols.map(([k, , v]) => {
      const c = v(r);
      return typeof c === 'string' ? el('td', { 'data-col': k, class: 'c-' + k, text: c, title: c || null }) : el('td', { 'data-col': k, class: 'c-' + k }, c);
    })))));
}
async function bkPreview(id) {
  BK.cur = id;
  $('bkBody').querySelectorAll('tbody tr').forEach(tr => tr.classList.toggle('cur', +tr.dataset.id === id));
  const live = ticket('backupPreview');
  let p;
  try { p = await call('itunesPreviewFile', id); } catch (e) { return; }
  if (!live()) return;
  const f = BK.rows.find(x => x.id === id);
  $('bkPrev').replaceChildren(...previewParts(p, f ? f.name : '', 'bk'));
}
$('bkExportBtn').onclick = async () => {
  const dir = await PAGE_PICKS.pickAnyFolder('저장할 폴더를 선택해 주세요').catch(() => '');
  if (!dir) return;
  let r;
  const opts = { fileIds: [...BK.ticks], exportMessages: $('bkExMsg').checked, exportContacts: $('bkExCon').checked, exportNotes: $('bkExNote').checked, exportCalls: $('bkExCall').checked, exportDeleted: $('bkExDel').checked };
  try { r = await call('itunesExport', dir, opts); } catch (e) { return; }
  toast(Tf('내보내기 완료: 파일 {f}개 · CSV {c}개', { f: r.filesOk, c: r.csvs }) + (r.filesFail ? ' · ' + Tf('실패 {n}개', { n: r.filesFail }) : ''));
  if (await ask(T('폴더 열기') + '?')) call('openPath', r.dest).catch(() => {});
};

// ================= disk imaging =================
const IMG = { disk: -1, path: '' };
async function drawImaging() {
  if (!S.devs.disks.length) { const d = await quiet('devices'); if (d) S.devs = d; }
  const box = $('imgDisks');
  if (!S.devs.disks.length) { box.replaceChildren(el('div', { class: 'empty', text: T('인식된 드라이브가 없습니다') })); return; }
  box.replaceChildren(...S.devs.disks.map(d => el('label', { class: 'radio', style: 'display:flex;margin:4px 0' },
    el('input', { type: 'radio', name: 'imgDisk', value: d.num, checked: IMG.disk === d.num, onchange: () => { IMG.disk = d.num; } }),
    Tf('디스크 {n}', { n: d.num }) + ' · ' + (d.model || '') + ' · ' + fmtSize(d.size))));
}
$('imgPickBtn').onclick = async () => {
  if (IMG.disk < 0) { toast(T('디스크를 선택하세요')); return; }
  const p = await PAGE_PICKS.pickSaveImage('Disk' + IMG.disk + '.img').catch(() => '');
  if (p) { IMG.path = p; $('imgPath').value = p; }
};
$('imgStartBtn').onclick = async () => {
  if (IMG.disk < 0) { toast(T('디스크를 선택하세요')); return; }
  if (!IMG.path) { $('imgPickBtn').onclick(); return; }
  try { await call('startImage', { kind: 'disk', disk: IMG.disk }, IMG.path); } catch (e) { return; }
  $('imgProg').classList.remove('hidden'); $('imgStopBtn').classList.remove('hidden');
  for (;;) {
    await sleep(700);
    const p = await quiet('progress');
    if (!p || p.kind !== 'image') continue;
    const pct = p.imgTot ? p.imgDone / p.imgTot * 100 : 0;
    $('imgFill').style.width = pct + '%';
    $('imgPct').textContent = fmtSize(p.imgDone) + ' / ' + fmtSize(p.imgTot) + (p.eta >= 0 && p.running ? ' · ' + T('남은 시간 %s').replace('%s', fmtDur(p.eta)) : '');
    // The copy ends with the stop message only when it was stopped; any other error is shown as it is.
    $('imgLbl').textContent = p.running ? T('이미지 만드는 중…') : !p.err ? T('완료') : p.err === T('중지됨') ? T('중지됨') : p.err;
    if (p.running) continue;
    $('imgStopBtn').classList.add('hidden');
    toast(p.err ? p.err : T('디스크 이미지 생성이 완료되었습니다'));
    return;
  }
};
$('imgStopBtn').onclick = () => call('stopTask').catch(() => {});

// ================= report =================
$('rpPrintBtn').onclick = () => {
  const s = S.sum || {}, r = S.saveResult || {};
  const v = id => $(id).value;
  const rows = CAT_ORDER.map(c => el('tr', {}, el('td', { text: T(CAT_NAMES[c]) }), el('td', { text: String((s.delByCat || [])[c] || 0) }), el('td', { text: String((r.byCat || [])[c] || 0) }), el('td', { text: fmtSize((r.bySize || [])[c] || 0) })));
  const sum = a => (a || []).reduce((x, y) => x + (y || 0), 0);
  const d = new Date();
  $('printSheet').replaceChildren(
    el('div', { style: 'display:flex;justify-content:space-between' }, el('b', { text: v('rpShop') }), el('span', { text: T('발행일') + ': ' + d.getFullYear() + '-' + p2(d.getMonth() + 1) + '-' + p2(d.getDate()) })),
    el('h1', { style: 'text-align:center', text: T('데이터 복구 결과서') }),
    el('table', {},
      el('tr', {}, el('th', { text: T('고객') }), el('td', { text: v('rpCustomer') }), el('th', { text: T('전화번호') }), el('td', { text: v('rpTel') })),
      el('tr', {}, el('th', { text: T('장치') }), el('td', { text: v('rpDevice') }), el('th', { text: T('증상') }), el('td', { text: v('rpSymptom') })),
      el('tr', {}, el('th', { text: T('스캔 방식') }), el('td', { text: S.last ? T(S.last.deep ? '정밀 스캔' : '빠른 스캔') : '' }), el('th', { text: T('발견한 삭제 파일') }), el('td', { text: (s.deleted || 0) + ' · ' + fmtSize(s.delSize) }))),
    el('h3', { text: '' }),
    el('table', {}, el('tr', {}, el('th', { text: T('분류') }), el('th', { text: T('발견한 삭제 파일') }), el('th', { text: T('복구한 파일') }), el('th', { text: T('복구 용량') })), ...rows,
      el('tr', {}, el('th', { text: T('합계') }), el('th', { text: String(sum(s.delByCat)) }), el('th', { text: String(sum(r.byCat)) }), el('th', { text: fmtSize(sum(r.bySize)) }))),
    el('p', { text: T('전달 매체') + ': ' + v('rpMedium') }),
    el('p', { text: T('비고') + ': ' + v('rpNote') }),
    el('div', { class: 'sign' }, el('span', { text: T('작업자 서명') + ' ____________ (' + v('rpWorker') + ')' }), el('span', { text: T('고객 서명') + ' ____________' })),
    el('p', { style: 'text-align:center;margin-top:30px', text: T('데이터 복구: 키로벨 2 (Kirovel 2)') }));
  setTimeout(() => window.print(), 80);
};

// ================= start-up =================
$('langSel').onchange = () => setLanguage($('langSel').value);
async function startUp() {
  THEME = (await quiet('getTheme')) === 'dark' ? 'dark' : 'light';
  applyTheme();
  LANG = (await quiet('getLang')) || 'ko';
  DICT = (await quiet('getDict')) || {};
  const langs = (await quiet('langs')) || [{ code: 'ko', name: 'ko' }];
  $('langSel').replaceChildren(...langs.map(l => el('option', { value: l.code, text: l.name })));
  $('langSel').value = LANG;
  applyTexts();
  drawCatChips();
  fillSrcSelect();
  drawRepair();
  const info = await quiet('appInfo');
  if (info) { ADMIN = !!info.admin; $('adminBadge').textContent = T(ADMIN ? '관리자 권한' : '관리자 권한 없음'); $('adminHint').classList.toggle('hidden', ADMIN); }
  await loadDevices();
  document.body.dataset.ready = '1';
}
// The host ends when no page has pinged for a while.
setInterval(() => { fetch('/rpc/ping?t=' + encodeURIComponent(TOKEN), { method: 'POST', body: '[]' }).catch(() => {}); }, 10000);
startUp();
