// The page driven in headless Chromium, through the page only: open an NTFS image with the
// chooser, scan it, browse, filter, sort, preview, select, save through the dialog and check
// the saved bytes, switch language, save a session and load it back offline, scroll a list of
// a million rows, repair damaged files and save them, browse and export a phone backup, and
// refuse a page with a wrong token. Every key the page reads from an answer must be in that
// answer, no label may be cut without an ellipsis, and a late answer never replaces a newer
// one. Screenshots of each screen go to --out.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

const argv = process.argv.slice(2);
const opt = k => { const i = argv.indexOf('--' + k); return i >= 0 ? argv[i + 1] : undefined; };
const BIN = opt('bin'), CHROMIUM = opt('chromium'), MODULES = opt('modules'), FIX = opt('fixture'), OUT = opt('out');
const REPAIR_FIX = opt('repair'), BACKUP_FIX = opt('backup');
// --host-paths wine: the program is the Windows build under wine, which reaches this machine's
// files as Z:\ paths: they are typed so, and its answers are read back so.
const WINE = opt('host-paths') === 'wine';
const hostPath = p => (WINE ? 'Z:' + p.replace(/\//g, '\\') : p);
// A path the program answered, as this machine reaches it.
const localPath = p => (WINE ? p.replace(/^Z:/i, '').replace(/\\/g, '/') : p);
const require = createRequire(path.join(MODULES, 'x.js'));
const { chromium } = require('playwright-core');

const t0 = Date.now();
const log = m => console.log(`[${((Date.now() - t0) / 1000).toFixed(1)}s] ${m}`);
function check(cond, msg) { if (!cond) throw new Error('check failed: ' + msg); }
const hangul = /[\uac00-\ud7a3\u3131-\u318e]/;
const sha = f => createHash('sha256').update(fs.readFileSync(f)).digest('hex');

const manifest = fs.readFileSync(path.join(FIX, 'manifest.tsv'), 'utf8').trim().split('\n').map(l => {
  const [p, size, hash] = l.split('\t');
  return { path: p, name: path.basename(p), size: +size, hash };
});
const en = JSON.parse(fs.readFileSync(new URL('../../engine/lang/en.json', import.meta.url), 'utf8'));

fs.rmSync(OUT, { recursive: true, force: true });
fs.mkdirSync(OUT, { recursive: true });
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kv-e2e-'));
const imgDir = path.join(tmp, 'images');
fs.mkdirSync(imgDir);
const image = path.join(imgDir, 'page.img');
fs.copyFileSync(path.join(FIX, 'page.img'), image);
const saveDir = path.join(tmp, 'saved');
fs.mkdirSync(saveDir);
const shots = [];

// --- the host ---
function startHost() {
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(tmp, 'config'), LANG: 'ko_KR.UTF-8', HOME: tmp };
  delete env.LC_ALL; delete env.LC_MESSAGES;
  const p = spawn(BIN, ['ui', '--no-browser'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: p.stdout });
    const timer = setTimeout(() => reject(new Error('the host printed no address')), 20000);
    rl.once('line', line => { clearTimeout(timer); resolve({ proc: p, url: line.trim() }); });
    p.once('exit', code => reject(new Error('the host ended early: ' + code)));
  });
}

// Runs in the page before its script: every answer of a bound function is wrapped so that a
// read of a key the answer does not have is recorded (window.__kvMissing, "binding: path").
// The page reads keys the program leaves out when empty only through has(), which asks for
// own properties and is not recorded.
function traceAnswerKeys() {
  const names = new Map();
  window.__kvMissing = new Set();
  const text = Response.prototype.text;
  Response.prototype.text = async function () {
    const t = await text.call(this);
    const m = /\/rpc\/(\w+)\?/.exec(this.url);
    if (m && t) names.set(t, m[1]);
    return t;
  };
  // Probes the language itself makes on any object (awaiting, JSON.stringify, node checks).
  const probes = new Set(['then', 'toJSON', 'nodeType']);
  const wrap = (v, path, name) => {
    if (v === null || typeof v !== 'object') return v;
    return new Proxy(v, {
      get(t, k, r) {
        const x = Reflect.get(t, k, r);
        if (typeof k !== 'string') return x;
        if (!(k in t)) { if (!probes.has(k)) window.__kvMissing.add(name + ': ' + (path || '') + '.' + k); return x; }
        return Object.prototype.hasOwnProperty.call(t, k) ? wrap(x, path + (Array.isArray(t) ? '[]' : '.' + k), name) : x;
      },
    });
  };
  const parse = JSON.parse;
  JSON.parse = function (s, ...rest) {
    const v = parse.call(this, s, ...rest);
    const name = names.get(s);
    if (name === undefined) return v;
    names.delete(s);
    return wrap(v, '', name);
  };
}

// Runs in the page: visible elements whose own text is cut off sideways without an ellipsis, or
// with an ellipsis but no tooltip holding the full text; and labels broken inside a word.
function clippedLabels() {
  const out = [];
  const ownText = e => [...e.childNodes].filter(n => n.nodeType === 3).map(n => n.textContent).join('').trim();
  for (const e of document.querySelectorAll('body *')) {
    if (!e.getClientRects().length || e.closest('.hidden, #printSheet, #toasts')) continue;
    if (/^(INPUT|SELECT|TEXTAREA|OPTION|SCRIPT|STYLE)$/.test(e.tagName)) continue;
    const t = ownText(e);
    if (!t) continue;
    const cs = getComputedStyle(e);
    if (cs.display === 'inline') continue;
    if (e.scrollWidth > e.clientWidth + 1) {
      if (/auto|scroll/.test(cs.overflowX)) continue;
      const tip = e.closest('[title]');
      if (cs.textOverflow !== 'ellipsis') out.push('cut: "' + t + '" (' + e.tagName.toLowerCase() + '.' + e.className + ')');
      else if (!tip || !tip.title.includes(t.replace(/[ ▲▼]+$/, ''))) out.push('no tooltip: "' + t + '"');
    }
  }
  // A label that wraps must wrap between words (a hyphen joins two words): each word of it
  // lies on one line.
  for (const e of document.querySelectorAll('dt, th, label, .lbl, .btn, .tab, .nav, h1, h2, h3, .qb, .tag')) {
    if (!e.getClientRects().length || e.closest('.hidden')) continue;
    for (const n of e.childNodes) {
      if (n.nodeType !== 3) continue;
      const re = /[^\s\-\u2010/·]+/g;
      let m;
      while ((m = re.exec(n.textContent))) {
        const r = document.createRange();
        r.setStart(n, m.index);
        r.setEnd(n, m.index + m[0].length);
        const tops = new Set([...r.getClientRects()].filter(x => x.width > 0).map(x => Math.round(x.top)));
        if (tops.size > 1) out.push('word broken: "' + m[0] + '" in "' + n.textContent.trim() + '"');
      }
    }
  }
  return out;
}

// The in-page chooser: go to a folder by typing it, then pick entries (none: the folder itself).
async function choose(page, dir, names = []) {
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', hostPath(dir));
  await page.press('#chPath', 'Enter');
  await page.waitForFunction(p => document.getElementById('chPath').value === p && document.getElementById('chList').getAttribute('aria-busy') === 'false', hostPath(dir));
  for (const n of names) await page.click(`#chList button[data-name="${n}"]`);
  await page.click('#chOK');
  await page.waitForFunction(() => !document.getElementById('chPath'));
}

async function saveShot(page, name) {
  const f = String(shots.length + 1).padStart(2, '0') + '-' + name + '.png';
  await page.screenshot({ path: path.join(OUT, f) });
  shots.push(f);
  // Nothing may stick out sideways at the smallest window the program supports.
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= 1140, name + ': layout wider than the window (' + wide + ')');
  const cut = await page.evaluate(clippedLabels);
  check(cut.length === 0, name + ': ' + cut.join('; '));
}
const toastSeen = (page, t) => page.waitForFunction(x => [...document.querySelectorAll('#toasts .toast')].some(e => e.textContent.includes(x)), t);
// "Open folder?" is answered yes; the path the page asks to open is captured, not opened.
async function openFolderAsked(page) {
  let asked;
  const got = new Promise(r => { asked = r; });
  await page.route('**/rpc/openPath?*', route => { asked(JSON.parse(route.request().postData())[0]); route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }); });
  await page.waitForSelector('.dlg .btn.primary');
  await page.click('.dlg .btn.primary');
  const p = await got;
  await page.unroute('**/rpc/openPath?*');
  return p;
}

// Damaged photos, a document, a PDF and a video with its sample: add, repair, preview, save.
async function repairScreen(page) {
  const dmg = path.join(REPAIR_FIX, 'damaged');
  const names = fs.readdirSync(dmg).sort();
  await page.click('.nav[data-mod="repair"]');
  await page.click('#repAddBtn');
  await choose(page, dmg, names);
  await page.waitForFunction(n => document.querySelectorAll('#repTable tbody tr').length === n, names.length);
  await page.click('#repRefBtn');
  await choose(page, REPAIR_FIX, ['sample.mp4']);
  await page.waitForFunction(() => document.getElementById('repRefLbl').textContent.includes('sample.mp4'));
  const ran = page.waitForResponse(r => r.url().includes('/rpc/repairRun?'));
  await page.click('#repRunBtn');
  const items = await (await ran).json();
  await page.waitForFunction(() => ![...document.querySelectorAll('#repTable [data-status]')].some(e => e.dataset.status === 'pending'));
  check(items.length === names.length, 'every file listed');
  // Each row shows the program's figures: sizes before and after, status, note, path.
  const fmt = await page.evaluate(list => list.map(it => [fmtSize(it.origSize) + (it.newSize ? ' → ' + fmtSize(it.newSize) : ''),
    T({ repaired: '수리 완료', partial: '부분 복원', failed: '실패', pending: '대기' }[it.status])]), items);
  for (const [i, it] of items.entries()) {
    const r = page.locator(`#repTable tbody tr[data-id="${it.id}"]`);
    const cell = c => r.locator(`td[data-col="${c}"]`).innerText();
    check(it.origSize === fs.statSync(localPath(it.origPath)).size, it.name + ': size before repair');
    check((await cell('size')) === fmt[i][0], it.name + ': shown size ' + (await cell('size')) + ' for ' + fmt[i][0]);
    check((await cell('status')) === fmt[i][1], it.name + ': shown status');
    check((await cell('note')) === it.note && it.note !== '', it.name + ': note');
    check((await cell('name')).includes(it.origPath), it.name + ': path shown');
  }
  const st = Object.fromEntries(items.map(it => [it.name, it.status]));
  check(st['zeros.jpg'] === 'failed' && st['holiday.jpg'] === 'repaired' && st['chart.bmp'] === 'partial', 'statuses: ' + JSON.stringify(st));
  check(st['party.mp4'] !== 'failed', 'the video is rebuilt with its sample: ' + items.find(i => i.name === 'party.mp4').note);
  const count = s => items.filter(i => i.status === s).length;
  const foot = await page.evaluate(([a, b, c]) => Tf('전체 {a}개 · 수리 성공 {b}개', { a, b }) + ' · ' + Tf('부분 복원 {n}개', { n: c }), [items.length, count('repaired'), count('partial')]);
  check((await page.innerText('#repFoot')) === foot, 'footer counts partly repaired files apart: ' + (await page.innerText('#repFoot')));

  // Previews: the photo as a picture, the video playable, the PDF served as a PDF.
  const byName = n => items.find(i => i.name === n);
  await page.click(`#repTable tbody tr[data-id="${byName('holiday.jpg').id}"] td[data-col="ext"]`);
  await page.waitForFunction(() => { const i = document.getElementById('rpImg'); return i && i.complete && i.naturalWidth === 320; });
  await page.click(`#repTable tbody tr[data-id="${byName('party.mp4').id}"] td[data-col="ext"]`);
  await page.waitForSelector('#rpVideo');
  // The rebuilt file is served as an MP4 with its index; a browser with H.264 also reads it.
  const vid = await page.evaluate(async () => {
    const v = document.getElementById('rpVideo');
    const b = new Uint8Array(await (await fetch(v.src)).arrayBuffer());
    const boxes = new TextDecoder('latin1').decode(b);
    const meta = !v.canPlayType('video/mp4; codecs="avc1.64000d"') ? null : await new Promise(res => {
      const done = () => res({ w: v.videoWidth, d: v.duration });
      if (v.readyState >= 1) done(); else { v.onloadedmetadata = done; v.onerror = () => res({ err: 1 }); }
    });
    return { ftyp: boxes.slice(4, 8), moov: boxes.includes('moov'), len: b.length, meta };
  });
  check(vid.ftyp === 'ftyp' && vid.moov && vid.len === byName('party.mp4').newSize, 'the rebuilt video: ' + JSON.stringify(vid));
  check(!vid.meta || (vid.meta.w === 320 && vid.meta.d > 1.5), 'the rebuilt video plays: ' + JSON.stringify(vid.meta));
  if (byName('figures.pdf').status !== 'failed') {
    await page.click(`#repTable tbody tr[data-id="${byName('figures.pdf').id}"] td[data-col="ext"]`);
    await page.waitForSelector('#rpPdf');
    const pdf = await page.evaluate(async () => { const r = await fetch(document.getElementById('rpPdf').src.split('#')[0]); return { type: r.headers.get('content-type'), head: (await r.text()).slice(0, 5) }; });
    check(pdf.type === 'application/pdf' && pdf.head === '%PDF-', 'the repaired PDF is served: ' + JSON.stringify(pdf));
  }
  await page.click(`#repTable tbody tr[data-id="${byName('zeros.jpg').id}"] td[data-col="ext"]`);
  await page.waitForFunction(n => document.getElementById('repPrev').innerText.includes(n), byName('zeros.jpg').note);
  await saveShot(page, 'repair');

  // Save every repaired or partly repaired file; the toast and the folder are the program's.
  const outDir = path.join(tmp, 'repaired');
  fs.mkdirSync(outDir);
  const saved = page.waitForResponse(r => r.url().includes('/rpc/repairSave?'));
  await page.click('#repSaveBtn');
  await choose(page, outDir);
  const res = await (await saved).json();
  const good = items.filter(i => i.status === 'repaired' || i.status === 'partial');
  check(res.ok === good.length && res.fail === 0, 'saved: ' + JSON.stringify(res));
  await toastSeen(page, await page.evaluate(n => Tf('수리 저장 완료: {n}개', { n }), res.ok));
  check((await openFolderAsked(page)) === res.dest, 'open folder opens the save folder');
  for (const it of good) {
    const f = path.join(localPath(res.dest), it.name.replace(/\.[^.]+$/, '') + '_repaired.' + it.ext);
    check(fs.existsSync(f) && fs.statSync(f).size === it.newSize, 'saved file of ' + it.name + ' has the size shown');
  }
  check(fs.readFileSync(localPath(res.csv), 'utf8').split('\n').filter(Boolean).length === good.length + 1, 'the repair list names each saved file');
  log('repair: ' + items.map(i => i.name + ' ' + i.status).join(', '));
}

// A synthetic phone backup: every list, a search, previews of a photo and a PDF, an export.
async function backupScreen(page) {
  const root = path.join(BACKUP_FIX, 'root');
  const full = path.join(root, '00008030-000A1B2C3D4E5F60');
  await page.click('.nav[data-mod="backup"]');
  const opened = page.waitForResponse(r => r.url().includes('/rpc/itunesOpen?'));
  await page.click('#bkPickBtn');
  await choose(page, root);
  const sum = await (await opened).json();
  await page.waitForSelector('#bkOpen:not(.hidden)');
  const listOf = (fn, ...a) => page.evaluate(([fn, a]) => rpc(fn, ...a), [fn, a]);
  for (const [tab, fn] of [['photos', 'itunesFiles'], ['messages', 'itunesMessages'], ['contacts', 'itunesContacts'], ['notes', 'itunesNotes'], ['calls', 'itunesCalls'], ['voicememo', 'itunesFiles'], ['attachments', 'itunesFiles'], ['appfiles', 'itunesFiles']]) {
    await page.click(`#bkTabs .tab[data-tab="${tab}"]`);
    await page.waitForFunction(t => document.getElementById('bkBody').dataset.tab === t, tab);
    const ans = fn === 'itunesFiles' ? await listOf(fn, tab, '', 0, 300) : await listOf(fn, '', 0, 300);
    check(ans.total === sum.counts[tab], tab + ': the list holds what the summary counts');
    check((await page.innerText(`#bkTabs .tab[data-tab="${tab}"]`)).endsWith(' ' + sum.counts[tab]), tab + ': count on the tab');
    const ids = await page.$$eval('#bkBody [data-id]', e => e.map(x => +x.dataset.id));
    check(JSON.stringify(ids) === JSON.stringify(ans.rows.map(r => r.id)), tab + ': rows in the program\'s order');
    const cells = await page.$$eval('#bkBody tbody tr', trs => trs.map(tr => Object.fromEntries([...tr.querySelectorAll('td[data-col]')].map(td => [td.dataset.col, td.innerText]))));
    if (tab === 'contacts') {
      check(JSON.stringify(await page.$$eval('#bkBody th', t => t.map(x => x.textContent))) === JSON.stringify(['이름', '소속', '전화번호', '이메일', '메모']), 'contact columns are named');
      check(cells[0].name === ans.rows[0].name && cells[0].phones === ans.rows[0].phones.join(', ') && cells[0].phones.includes('010-1234-5678'), 'phone numbers and names shown: ' + JSON.stringify(cells[0]));
    }
    if (tab === 'calls') {
      check(JSON.stringify(await page.$$eval('#bkBody th', t => t.map(x => x.textContent))) === JSON.stringify(['일시', '구분', '전화번호', '이름', '통화시간(초)']), 'call columns are named');
      for (const [i, c] of ans.rows.entries()) check(cells[i].address === c.address && cells[i].name === c.name && cells[i].direction === c.direction, 'call ' + c.id + ' shown as answered');
    }
    if (tab === 'notes') {
      const shown = await page.$$eval('#bkBody .note', n => n.map(x => ({ t: x.querySelector('b').textContent, b: x.querySelector('.nbody').textContent })));
      check(JSON.stringify(shown) === JSON.stringify(ans.rows.map(n => ({ t: n.title, b: n.body }))), 'notes shown as read');
      check(!shown.some(n => /^(메모|업무|최근 삭제된 항목)$/.test(n.t) || n.b.includes('<div')), 'no folders, no markup: ' + JSON.stringify(shown));
      check(new Set(shown.map(n => n.t + n.b)).size === shown.length, 'each note once');
    }
    if (tab === 'messages') {
      const texts = await page.$$eval('#bkBody .bub .btext', b => b.map(x => x.textContent));
      check(JSON.stringify(texts) === JSON.stringify(ans.rows.map(m => m.text)), 'message texts');
      check(await page.locator('#bkBody .bub.me').count() === ans.rows.filter(m => m.fromMe).length, 'own messages on their side');
    }
    if (fn === 'itunesFiles') for (const [i, f] of ans.rows.entries()) check(cells[i].name === f.name && cells[i].relPath === f.relPath, tab + ': file row ' + f.name);
    await saveShot(page, 'backup-' + tab);
  }
  // Search.
  await page.click('#bkTabs .tab[data-tab="photos"]');
  await page.fill('#bkSearch', 'img_0100');
  await page.waitForFunction(() => { const r = document.querySelectorAll('#bkBody tbody tr'); return r.length === 1 && r[0].innerText.includes('IMG_0100.JPG'); });
  // A photo: the picture, its facts and its first bytes.
  await page.click('#bkBody tbody tr td[data-col="name"]');
  await page.waitForFunction(() => { const i = document.getElementById('bkImg'); return i && i.complete && i.naturalWidth === 240; });
  check((await page.innerText('#bkHex')).startsWith('00000000  FF D8 FF'), 'hex of the backed-up photo');
  check((await page.innerText('#bkPrev')).includes('CameraRollDomain'), 'preview facts');
  await page.click('#bkBody tbody tr input[type=checkbox]');
  const photoId = (await listOf('itunesFiles', 'photos', 'img_0100', 0, 300)).rows[0].id;
  await page.fill('#bkSearch', '');
  // A PDF.
  await page.click('#bkTabs .tab[data-tab="appfiles"]');
  const pdfRow = page.locator('#bkBody tbody tr', { hasText: 'manual.pdf' });
  await pdfRow.locator('td[data-col="name"]').click();
  await page.waitForSelector('#bkPdf');
  const pdf = await page.evaluate(async () => { const r = await fetch(document.getElementById('bkPdf').src.split('#')[0]); return { type: r.headers.get('content-type'), head: (await r.text()).slice(0, 5) }; });
  check(pdf.type === 'application/pdf' && pdf.head === '%PDF-', 'the PDF is served: ' + JSON.stringify(pdf));
  await pdfRow.locator('input[type=checkbox]').check();
  await saveShot(page, 'backup-pdf');
  // Export the two ticked files and every list.
  const outDir = path.join(tmp, 'backup-out');
  fs.mkdirSync(outDir);
  const exported = page.waitForResponse(r => r.url().includes('/rpc/itunesExport?'));
  await page.click('#bkExportBtn');
  await choose(page, outDir);
  const ex = await exported;
  const args = JSON.parse(ex.request().postData());
  const res = await ex.json();
  check(args[0] === hostPath(outDir) && args[1].fileIds.length === 2 && args[1].fileIds.includes(photoId), 'export asked with the folder and the ticked files: ' + JSON.stringify(args));
  check(res.filesOk === 2 && res.filesFail === 0 && res.csvs === 4, 'export result: ' + JSON.stringify(res));
  await toastSeen(page, await page.evaluate(r => Tf('내보내기 완료: 파일 {f}개 · CSV {c}개', { f: r.filesOk, c: r.csvs }), res));
  check((await openFolderAsked(page)) === res.dest, 'open folder opens the export folder');
  const fid = createHash('sha1').update('CameraRollDomain-Media/DCIM/100APPLE/IMG_0100.JPG').digest('hex');
  const dest = localPath(res.dest);
  check(sha(path.join(dest, 'photos/Media/DCIM/100APPLE/IMG_0100.JPG')) === sha(path.join(full, fid.slice(0, 2), fid)), 'the photo is exported byte for byte');
  check(fs.readFileSync(path.join(dest, 'appfiles/Documents/manual.pdf')).subarray(0, 5).toString() === '%PDF-', 'the PDF is exported');
  const csv = n => fs.readFileSync(path.join(dest, n), 'utf8');
  check(csv('연락처.csv').includes('010-1234-5678') && csv('통화기록.csv').includes('홍길동'), 'contacts and calls exported');
  check(!csv('메모.csv').includes('<div') && !/^[^,]*,(메모|업무|최근 삭제된 항목),/m.test(csv('메모.csv')), 'notes exported as text');
  check(fs.existsSync(path.join(dest, '메시지_내역.csv')), 'messages exported');
  // The cards: encrypted and incomplete backups are not offered as extractable.
  await page.click('#bkOtherBtn');
  await page.waitForSelector('#bkList .card');
  const tags = Object.fromEntries(await page.$$eval('#bkList .card', c => c.map(x => [x.dataset.dir.split(/[\\/]/).pop(), x.querySelector('.tag').textContent])));
  check(tags['ENCRYPTED1'] === '암호화됨' && tags['nodb'] !== '추출 가능' && tags['00008030-000A1B2C3D4E5F60'] === '추출 가능', 'backup tags: ' + JSON.stringify(tags));
  await saveShot(page, 'backup-list');
  log('backup: lists, previews and export checked');
}

let browser, host, current;
async function main() {
  host = await startHost();
  check(/^http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]{32}$/.test(host.url), 'first line is the page address: ' + host.url);
  log('host at ' + host.url);
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'] });
  const ctx = await browser.newContext({ viewport: { width: 1140, height: 700 } });
  await ctx.addInitScript(traceAnswerKeys);
  const page = await ctx.newPage();
  current = page;
  page.on('pageerror', e => { console.error('page error: ' + e.message); pageErrors.push(e.message); });
  const pageErrors = [];
  let queryCalls = 0;
  page.on('request', r => { if (r.url().includes('/rpc/query?')) queryCalls++; });

  const shot = name => saveShot(page, name);
  const text = sel => page.locator(sel).first().innerText();

  // Home
  await page.goto(host.url);
  await page.waitForSelector('body[data-ready="1"]', { timeout: 20000 });
  check((await text('#startBtn')) === '스캔 시작', 'the page starts in Korean');
  await shot('home');

  // Keyboard: every control is reachable and focus is visible.
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => { const e = document.activeElement; return e && e !== document.body ? getComputedStyle(e).outlineStyle : 'none'; });
  check(focused !== 'none', 'focus is visible');

  // Open the image with the chooser.
  await page.click('#openImageBtn');
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', hostPath(imgDir));
  await page.press('#chPath', 'Enter');
  await page.click('#chList button[data-name="page.img"]');
  await shot('chooser');
  await page.click('#chOK');
  await page.waitForFunction(p => document.getElementById('targetName').textContent === p, hostPath(image));
  log('image chosen');

  // Quick scan, watching progress.
  await page.click('#startBtn');
  await page.waitForSelector('#explorer.on');
  await page.waitForFunction(() => document.getElementById('phaseLbl').textContent.length > 0);
  await page.waitForFunction(() => document.getElementById('phaseLbl').textContent === '스캔 완료', null, { timeout: 60000 });
  await page.waitForFunction(n => document.querySelectorAll('#listRows .r').length === n, manifest.length, { timeout: 20000 });
  check((await text('#pctLbl')) === '100%', 'finished scan shows 100%');
  await shot('explorer');
  log('scan done');
  const scanProg = await page.evaluate(() => rpc('progress'));
  check(scanProg.kind === 'scan' && scanProg.scan && !scanProg.scan.stopped, 'the finished scan\'s progress');

  // A folder in the path tree.
  await page.click('#treeDirBtn');
  const docs = page.locator('#tree .ti', { hasText: 'docs' }).first();
  await docs.waitFor();
  await docs.click();
  await page.waitForFunction(() => { const r = document.querySelectorAll('#listRows .r'); return r.length === 1 && r[0].innerText.includes('readme.txt'); });
  await shot('folder-tree');
  await page.click('#tree .ti >> nth=0');
  await page.waitForFunction(n => document.querySelectorAll('#listRows .r').length === n, manifest.length);

  // Filter by search text (applied 200 ms after the last key).
  await page.fill('#fSearch', 'sun');
  await page.waitForFunction(() => { const r = document.querySelectorAll('#listRows .r'); return r.length === 1 && r[0].innerText.includes('sunset.jpg'); });
  await page.fill('#fSearch', '');
  await page.waitForFunction(n => document.querySelectorAll('#listRows .r').length === n, manifest.length);

  // Sort by size: largest first, then smallest first.
  const bySize = [...manifest].sort((a, b) => b.size - a.size);
  const firstName = () => page.evaluate(() => { const r = [...document.querySelectorAll('#listRows .r')].sort((a, b) => a.dataset.i - b.dataset.i)[0]; return r && r.querySelector('.cname span:not(.ico)').textContent; });
  await page.click('#listHead .col[data-sort="size"]');
  await page.waitForFunction(n => { const r = [...document.querySelectorAll('#listRows .r')].find(x => x.dataset.i === '0'); return r && r.innerText.includes(n); }, bySize[0].name);
  check((await firstName()) === bySize[0].name, 'size sorts largest first');
  await page.click('#listHead .col[data-sort="size"]');
  await page.waitForFunction(n => { const r = [...document.querySelectorAll('#listRows .r')].find(x => x.dataset.i === '0'); return r && r.innerText.includes(n); }, bySize[bySize.length - 1].name);
  log('sorted both ways');

  // Previews: a JPEG, a text file, a video that plays.
  const row = n => page.locator('#listRows .r', { hasText: n }).first();
  await row('sunset.jpg').click();
  await page.waitForSelector('#pvImg');
  await page.waitForFunction(() => { const i = document.getElementById('pvImg'); return i && i.complete && i.naturalWidth > 0; });
  check(await page.evaluate(() => document.getElementById('pvImg').naturalWidth) === 320, 'the JPEG is shown at its size');
  check((await text('#pvHex')).startsWith('00000000  FF D8 FF'), 'hex dump of the JPEG');
  await shot('preview-image');
  await row('readme.txt').click();
  await page.waitForSelector('#pvText');
  check((await text('#pvText')).includes('line two of the readme'), 'text preview');
  await shot('preview-text');
  await row('clip.webm').click();
  await page.waitForSelector('#pvVideo');
  const played = await page.evaluate(async () => {
    const v = document.getElementById('pvVideo');
    v.muted = true;
    await v.play();
    await new Promise(r => setTimeout(r, 700));
    return { t: v.currentTime, w: v.videoWidth };
  });
  check(played.t > 0 && played.w === 160, 'the video plays: ' + JSON.stringify(played));
  // Seeking asks for a byte range.
  const ranged = await page.evaluate(async () => {
    const u = document.getElementById('pvVideo').src;
    const r = await fetch(u, { headers: { Range: 'bytes=10-19' } });
    return { status: r.status, len: (await r.arrayBuffer()).byteLength };
  });
  check(ranged.status === 206 && ranged.len === 10, 'byte ranges: ' + JSON.stringify(ranged));
  await shot('preview-video');

  // Gallery with thumbnails.
  await page.click('#viewGal');
  await page.waitForFunction(() => [...document.querySelectorAll('#listRows .tile img')].some(i => i.complete && i.naturalWidth > 0));
  await shot('gallery');
  await page.click('#viewList');

  // Select everything listed and save it through the chooser and the dialog.
  await page.click('#selAllBtn');
  await page.waitForFunction(n => document.getElementById('selInfo').textContent.includes(String(n)), manifest.length);
  await page.click('#recoverBtn');
  await page.waitForSelector('#saveDlg');
  // The chooser first lists the last folder (the image's). Its answer is held back until the
  // folder typed meanwhile is shown: the late answer must not replace it.
  let held = null, heldSeen;
  const heldNow = new Promise(r => { heldSeen = r; });
  await page.route('**/rpc/listDir?*', route => { if (!held) { held = route; heldSeen(); } else route.continue(); });
  await page.click('#svBrowse');
  await heldNow;
  check(JSON.parse(held.request().postData())[0] === hostPath(imgDir), 'the chooser starts in the last folder');
  fs.mkdirSync(path.join(saveDir, 'marker'));
  await page.fill('#chPath', hostPath(saveDir));
  await page.press('#chPath', 'Enter');
  await page.waitForSelector('#chList button[data-name="marker"]');
  await held.continue();
  await page.waitForFunction(() => document.getElementById('chList').getAttribute('aria-busy') === 'false');
  check(await page.inputValue('#chPath') === hostPath(saveDir), 'the typed folder stays after the late answer: ' + await page.inputValue('#chPath'));
  check(await page.locator('#chList button[data-name="marker"]').count() === 1, 'the late listing is not drawn');
  await page.unroute('**/rpc/listDir?*');
  await page.click('#chOK');
  await page.waitForFunction(p => document.getElementById('svDest') && document.getElementById('svDest').value === p, hostPath(saveDir));
  await shot('save-dialog');
  await page.click('#svStart');
  await page.waitForSelector('#svHead', { timeout: 60000 });
  check((await text('#svHead')) === '저장 완료', 'save ends complete: ' + (await text('#svHead')));
  await shot('save-result');
  await page.click('#svClose');
  const saved = new Map();
  (function walk(d) { for (const e of fs.readdirSync(d, { withFileTypes: true })) { const p = path.join(d, e.name); if (e.isDirectory()) walk(p); else saved.set(e.name, p); } })(saveDir);
  for (const m of manifest) {
    check(saved.has(m.name), 'saved: ' + m.name);
    check(sha(saved.get(m.name)) === m.hash, 'byte for byte: ' + m.name);
  }
  log('saved files match byte for byte');

  // English: the open screen is translated and no Korean is left on it.
  await page.selectOption('#langSel', 'en');
  await page.waitForFunction(t => document.getElementById('treeTypeBtn').textContent === t, en['유형별']);
  await row('sunset.jpg').click();
  await page.waitForSelector('#pvImg');
  await page.waitForTimeout(300);
  check((await text('#recoverBtn')) === en['선택한 파일 복구'], 'button translated');
  const left = await page.evaluate(() => document.getElementById('explorer').innerText);
  const korean = left.split('\n').filter(l => /[\uac00-\ud7a3]/.test(l));
  check(korean.length === 0, 'Korean left on the explorer: ' + korean.join(' | '));
  check(!hangul.test(await page.title()), 'title translated');
  await shot('explorer-english');

  // A laptop screen in every language: labels fit, end in an ellipsis with a tooltip, or wrap
  // between words. The preview shows the file facts with their longest labels.
  await page.setViewportSize({ width: 1280, height: 800 });
  const codes = await page.$$eval('#langSel option', o => o.map(x => x.value));
  check(codes.length === 10, 'ten languages: ' + codes.join(' '));
  for (const code of codes) {
    await page.selectOption('#langSel', code);
    await page.waitForFunction(c => document.documentElement.lang === c && document.getElementById('listRows').children.length > 0, code);
    await row('sunset.jpg').click();
    await page.waitForFunction(() => { const i = document.getElementById('pvImg'); return i && i.complete && i.naturalWidth > 0; });
    await page.click('#treeDirBtn');
    await page.waitForSelector('#tree .ti[data-path]');
    const f = path.join(OUT, 'lang-' + code + '.png');
    await page.screenshot({ path: f });
    shots.push(path.basename(f));
    const cut = await page.evaluate(clippedLabels);
    check(cut.length === 0, code + ': ' + cut.join('; '));
    // The tool screens too.
    for (const m of ['image', 'report']) {
      await page.click(`.nav[data-mod="${m}"]`);
      await page.waitForSelector(`#mod-${m}.on`);
      const c = await page.evaluate(clippedLabels);
      check(c.length === 0, code + ' ' + m + ': ' + c.join('; '));
    }
    await page.click('.nav[data-mod="drive"]');
    await page.click('#treeTypeBtn');
  }
  await page.setViewportSize({ width: 1140, height: 700 });
  log('labels hold in ' + codes.length + ' languages');

  // A deep scan stopped while sweeping keeps that phase and its figures: the page says where.
  const stopped = { ...scanProg, running: false, err: '', scan: { ...scanProg.scan, stopped: true, phase: '전체 섹터 검색 중', done: 1234, total: 5000, bytes: false } };
  await page.route('**/rpc/progress?*', route => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(stopped) }));
  await page.selectOption('#langSel', 'ko');
  await page.waitForFunction(() => document.getElementById('treeTypeBtn').textContent === '유형별');
  const where = await page.evaluate(() => Tf('{s} 단계에서 중지됨', { s: T('전체 섹터 검색 중') }) + ' (' + (1234).toLocaleString() + ' / ' + (5000).toLocaleString() + ')');
  await page.waitForFunction(w => document.getElementById('phaseLbl').textContent === w, where);
  check((await text('#pctLbl')) === '24%', 'a stopped scan shows how far it came: ' + (await text('#pctLbl')));
  await page.unroute('**/rpc/progress?*');

  // Save the session, then load it back with the image gone: an offline session.
  // The user selects the whole box to type over it just before the first listing lands: what
  // they type replaces the box, it is not appended to the path the listing put there.
  let first = null, firstSeen;
  const firstNow = new Promise(r => { firstSeen = r; });
  await page.route('**/rpc/listDir?*', route => { if (!first) { first = route; firstSeen(); } else route.continue(); });
  await page.click('#saveSessBtn');
  await page.waitForSelector('#chPath');
  await firstNow;
  await page.focus('#chPath');
  await page.evaluate(() => document.getElementById('chPath').select());
  await first.continue();
  await page.waitForFunction(() => document.getElementById('chList').getAttribute('aria-busy') === 'false' && document.getElementById('chPath').value !== '');
  await page.unroute('**/rpc/listDir?*');
  await page.keyboard.insertText(hostPath(tmp));
  check(await page.inputValue('#chPath') === hostPath(tmp), 'typing over a selected box replaces it: ' + await page.inputValue('#chPath'));
  await page.press('#chPath', 'Enter');
  await page.waitForFunction(p => document.getElementById('chPath').value === p && document.getElementById('chList').getAttribute('aria-busy') === 'false', hostPath(tmp));
  await page.fill('#chName', 'e2e.kv2scan');
  const savedSession = page.waitForResponse(r => r.url().includes('/rpc/saveSnapshot?'));
  await page.click('#chOK');
  check((await savedSession).ok(), 'session saved');
  check(fs.existsSync(path.join(tmp, 'e2e.kv2scan')), 'session file written');
  await page.click('#homeBtn');
  await page.click('.dlg .btn.primary');
  await page.waitForSelector('#home.on');
  fs.renameSync(image, image + '.gone');
  await page.click('#loadSessBtn');
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', hostPath(tmp));
  await page.press('#chPath', 'Enter');
  await page.click('#chList button[data-name="e2e.kv2scan"]');
  await page.click('#chOK');
  await page.waitForSelector('#explorer.on');
  await page.waitForFunction(n => document.querySelectorAll('#listRows .r').length === n, manifest.length);
  await row('sunset.jpg').click();
  await page.waitForFunction(() => document.getElementById('prevPanel').innerText.includes('오프라인 세션'));
  check(await page.locator('#pvImg').count() === 0, 'offline: no picture');
  await shot('offline-session');
  log('session loaded offline');

  // A million rows: only the pages in view are asked for.
  await page.route('**/rpc/query?*', async route => {
    const q = JSON.parse(route.request().postData())[0];
    const rows = [];
    for (let i = q.offset; i < Math.min(q.offset + q.limit, 1000000); i++) rows.push({ id: i + 1, n: 'row' + i + '.jpg', d: '\\big', s: i, t: 0, c: 1, e: 'jpg', q: 2, x: true, o: 5, sel: false });
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ total: 1000000, size: 1e12, rows, selCount: 0, selSize: 0 }) });
  });
  queryCalls = 0;
  await page.selectOption('#fQ', '2');
  await page.waitForFunction(() => document.querySelectorAll('#listRows .r').length > 0 && document.getElementById('listSpacer').offsetHeight > 1000000);
  await page.evaluate(() => { const b = document.getElementById('listBox'); b.scrollTop = b.scrollHeight; });
  await page.waitForFunction(() => !!document.querySelector('#listRows .r[data-i="999999"]'));
  await page.waitForTimeout(300);
  check(queryCalls <= 4, 'query called only for the visible pages: ' + queryCalls);
  await shot('million-rows');
  log('million rows: ' + queryCalls + ' query calls');
  await page.unroute('**/rpc/query?*');

  // The other modules show their empty states.
  for (const m of ['repair', 'backup', 'image', 'report']) {
    await page.click(`.nav[data-mod="${m}"]`);
    await page.waitForSelector(`#mod-${m}.on`);
    await page.waitForTimeout(300);
    await shot(m);
  }
  check(await page.locator('#repEmpty').isVisible() === false || (await text('#repEmpty')) === '수리할 손상 파일을 추가하세요', 'repair empty state');
  await repairScreen(page);
  await backupScreen(page);
  // Both screens in the languages with the longest labels, at the narrowest window.
  await page.click('#bkList .card[data-dir$="00008030-000A1B2C3D4E5F60"]');
  await page.waitForSelector('#bkOpen:not(.hidden)');
  await page.click('#bkTabs .tab[data-tab="calls"]');
  for (const code of ['de', 'ru', 'vi']) {
    await page.selectOption('#langSel', code);
    await page.waitForFunction(c => document.documentElement.lang === c && document.querySelector('#bkBody th[data-col="date"]').textContent === T('일시'), code);
    await saveShot(page, 'backup-' + code);
    await page.click('.nav[data-mod="repair"]');
    await page.waitForFunction(() => { const t = [...document.querySelectorAll('#repTable [data-status]')]; return t.length > 0 && t.every(e => e.textContent === T({ repaired: '수리 완료', partial: '부분 복원', failed: '실패', pending: '대기' }[e.dataset.status])); });
    await saveShot(page, 'repair-' + code);
    await page.click('.nav[data-mod="backup"]');
  }
  await page.selectOption('#langSel', 'ko');
  await page.waitForFunction(() => document.getElementById('treeTypeBtn').textContent === '유형별');

  await page.click('#themeBtn');
  await page.click('.nav[data-mod="drive"]');
  await shot('dark-theme');

  // A quick scan that finds no file system suggests a deep scan.
  fs.writeFileSync(path.join(imgDir, 'blank.img'), Buffer.alloc(4 << 20));
  await page.click('#homeBtn');
  if (await page.locator('.dlg .btn.primary').count()) await page.click('.dlg .btn.primary');
  await page.waitForSelector('#home.on');
  await page.click('#openImageBtn');
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', hostPath(imgDir));
  await page.press('#chPath', 'Enter');
  await page.click('#chList button[data-name="blank.img"]');
  await page.click('#chOK');
  await page.waitForFunction(p => document.getElementById('targetName').textContent === p, hostPath(path.join(imgDir, 'blank.img')));
  await page.click('#startBtn');
  await page.waitForSelector('#deepHint:not(.hidden)', { timeout: 60000 });
  await shot('deep-scan-hint');
  log('deep scan suggested');
  check(pageErrors.length === 0, 'no script errors: ' + pageErrors.join('; '));
  const missing = await page.evaluate(() => [...window.__kvMissing]);
  check(missing.length === 0, 'the page read keys its answers do not have: ' + missing.join('; '));

  // A page with a wrong token cannot call a binding.
  const bad = await ctx.newPage();
  await bad.goto(host.url.replace(/t=[0-9a-f]+/, 't=' + '0'.repeat(32)));
  await bad.waitForFunction(() => typeof rpc === 'function');
  const refused = await bad.evaluate(async () => { try { await rpc('devices'); return 'answered'; } catch (e) { return e.message; } });
  check(refused === 'forbidden', 'wrong token refused: ' + refused);
  log('wrong token refused');
}

main().then(async () => {
  console.log('screens: ' + shots.join(', '));
  console.log(`browser suite passed in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  await finish(0);
}, async e => {
  console.error(e.stack || String(e));
  try { if (current) await current.screenshot({ path: path.join(OUT, 'failure.png') }); console.error('screen at failure: ' + path.join(OUT, 'failure.png')); } catch (x) { /* no page */ }
  await finish(1);
});

async function finish(code) {
  try { if (browser) await browser.close(); } catch (e) { /* closing */ }
  if (host) host.proc.kill('SIGTERM');
  fs.rmSync(tmp, { recursive: true, force: true });
  process.exit(code);
}
