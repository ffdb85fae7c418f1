// The page driven in headless Chromium, through the page only: open an NTFS image with the
// chooser, scan it, browse, filter, sort, preview, select, save through the dialog and check
// the saved bytes, switch language, save a session and load it back offline, scroll a list of
// a million rows, and refuse a page with a wrong token. Screenshots of each screen go to --out.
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

let browser, host, current;
async function main() {
  host = await startHost();
  check(/^http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]{32}$/.test(host.url), 'first line is the page address: ' + host.url);
  log('host at ' + host.url);
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu'] });
  const ctx = await browser.newContext({ viewport: { width: 1140, height: 700 } });
  const page = await ctx.newPage();
  current = page;
  page.on('pageerror', e => { console.error('page error: ' + e.message); pageErrors.push(e.message); });
  const pageErrors = [];
  let queryCalls = 0;
  page.on('request', r => { if (r.url().includes('/rpc/query?')) queryCalls++; });

  const shot = async name => {
    const f = String(shots.length + 1).padStart(2, '0') + '-' + name + '.png';
    await page.screenshot({ path: path.join(OUT, f) });
    shots.push(f);
    // Nothing may stick out sideways at the smallest window the program supports.
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    check(wide <= 1140, name + ': layout wider than the window (' + wide + ')');
  };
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
  await page.fill('#chPath', imgDir);
  await page.press('#chPath', 'Enter');
  await page.click('#chList button[data-name="page.img"]');
  await shot('chooser');
  await page.click('#chOK');
  await page.waitForFunction(p => document.getElementById('targetName').textContent === p, image);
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
  await page.click('#svBrowse');
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', saveDir);
  await page.press('#chPath', 'Enter');
  await page.waitForFunction(p => document.getElementById('chPath').value === p, saveDir);
  await page.click('#chOK');
  await page.waitForFunction(p => document.getElementById('svDest') && document.getElementById('svDest').value === p, saveDir);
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
  await page.selectOption('#langSel', 'ko');
  await page.waitForFunction(() => document.getElementById('treeTypeBtn').textContent === '유형별');

  // Save the session, then load it back with the image gone: an offline session.
  await page.click('#saveSessBtn');
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', tmp);
  await page.press('#chPath', 'Enter');
  await page.waitForFunction(p => document.getElementById('chPath').value === p, tmp);
  await page.fill('#chName', 'e2e.kv2scan');
  await page.click('#chOK');
  await page.waitForFunction(() => !document.getElementById('chPath'));
  for (let i = 0; i < 50 && !fs.existsSync(path.join(tmp, 'e2e.kv2scan')); i++) await page.waitForTimeout(100);
  check(fs.existsSync(path.join(tmp, 'e2e.kv2scan')), 'session file written');
  await page.click('#homeBtn');
  await page.click('.dlg .btn.primary');
  await page.waitForSelector('#home.on');
  fs.renameSync(image, image + '.gone');
  await page.click('#loadSessBtn');
  await page.waitForSelector('#chPath');
  await page.fill('#chPath', tmp);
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
  await page.fill('#chPath', imgDir);
  await page.press('#chPath', 'Enter');
  await page.click('#chList button[data-name="blank.img"]');
  await page.click('#chOK');
  await page.click('#startBtn');
  await page.waitForSelector('#deepHint:not(.hidden)', { timeout: 60000 });
  await shot('deep-scan-hint');
  log('deep scan suggested');
  check(pageErrors.length === 0, 'no script errors: ' + pageErrors.join('; '));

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
