// The technician's page in headless Chromium against the real agent on 127.0.0.1:8000. The page
// origins count as public ones for the browser, so every call goes through its CORS checks and
// its local-network rules exactly as from the service's web site.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { serve_page } from '../../serve.js';
import { Agent, REPO_ROOT, agent_under_wine, test_settings, wait_until_port_free } from '../support/agent.js';
import { launch_browser, open_context } from '../support/browser.js';
import { GeminiStandIn, api_error, generated_text } from '../support/gemini_stand_in.js';

const ARTIFACTS = process.env.NURVO_ARTIFACTS_DIR ?? path.join(REPO_ROOT, 'artifacts');
// Wine needs far longer to start a program and to run the Windows probes.
const SLOW = agent_under_wine() ? 4 : 1;

const REPLY_MARKDOWN = [
    '## 진단 결과',
    '',
    '블루스크린의 원인은 **메모리 오류**일 가능성이 높습니다. `MEMORY_MANAGEMENT` 코드를 확인하세요.',
    '',
    '| 항목 | 상태 |',
    '|---|:---:|',
    '| RAM | *점검 필요* |',
    '| SSD | 정상 |',
    '',
    '1. 램을 분리합니다.',
    '2. 지우개로 단자를 닦습니다.',
    '   - 금색 부분만 닦으세요.',
    '',
    '<img src=x onerror="window.injected=true">',
].join('\n');

// A 1×1 PNG, so that the picture the agent forwards can be compared byte for byte.
const PNG_BYTES = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
    'base64');

const state_of = (page, id) => page.locator(`#${id}`);

async function open_page(context, origin) {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready="true"]');
    return page;
}

describe('technician page in Chromium', { timeout: 600_000 }, () => {
    let listed_server;
    let unlisted_server;
    let listed_origin;
    let unlisted_origin;
    let gemini;
    let browser;
    let agent;
    const contexts = [];

    async function context_for(origin, local_network) {
        const context = await open_context(browser, origin, local_network);
        contexts.push(context);
        return context;
    }

    before(async () => {
        listed_server = await serve_page();
        unlisted_server = await serve_page();
        listed_origin = `http://127.0.0.1:${listed_server.address().port}`;
        unlisted_origin = `http://127.0.0.1:${unlisted_server.address().port}`;
        gemini = await new GeminiStandIn((request) => {
            const newest = request.body?.contents?.at(-1)?.parts?.[0]?.text ?? '';
            if (newest.includes('[quota]')) return api_error(429, 'RESOURCE_EXHAUSTED', 'Quota exceeded for the stand-in');
            return generated_text(REPLY_MARKDOWN);
        }).start();
        browser = await launch_browser([listed_origin, unlisted_origin]);
        await wait_until_port_free();
    });

    after(async () => {
        for (const context of contexts) await context.close().catch(() => {});
        await browser?.close();
        await agent?.stop();
        await gemini?.close();
        listed_server?.closeAllConnections();
        listed_server?.close();
        unlisted_server?.closeAllConnections();
        unlisted_server?.close();
    });

    test('without the agent the banner says it is not running', async () => {
        const page = await open_page(await context_for(listed_origin, 'granted'), listed_origin);
        assert.equal(await page.locator('#agent-banner').isVisible(), true);
        assert.equal(await page.getAttribute('body', 'data-agent-problem'), 'agent-not-running');
        assert.match(await page.locator('#agent-banner-text').innerText(), /not running on this PC/);
        await page.close();
    });

    describe('with the agent running', () => {
        let page;

        before(async () => {
            agent = new Agent({
                settings: test_settings([listed_origin], { gemini_base_url: gemini.base_url }),
                temp_files: { 'old_setup.log': 'x'.repeat(1000), 'cache.tmp': '' },
            });
            await agent.start();
            page = await open_page(await context_for(listed_origin, 'granted'), listed_origin);
        });

        test('the page finds the agent and shows no banner', async () => {
            assert.equal(await page.locator('#agent-banner').isVisible(), false);
            assert.match(await page.locator('#agent-presence').innerText(), /agent is running/);
        });

        test('PC check shows a table with the status words, and a screenshot is kept', async () => {
            await page.click('#pc-check-run');
            await page.waitForSelector('#pc-check-state.success', { timeout: 60_000 * SLOW });
            const rows = await page.$$eval('#pc-check-table tbody tr', (trs) => Object.fromEntries(
                trs.map((tr) => [tr.dataset.key, [...tr.cells].map((cell) => cell.innerText.trim())])));
            assert.equal(Object.keys(rows).length, 10);
            // The probes' answers on Linux, and DNS through the loopback resolver.
            if (!agent_under_wine()) {
                assert.deepEqual(rows.disk_health.slice(1), ['정상', 'good\nnormal']);
                assert.deepEqual(rows.printer_status.slice(1), ['Unknown', 'note\nnot a Windows PC']);
            }
            assert.match(rows.dns_status[1], /^(정상|오류)$/);
            assert.match(rows.ram[1], /^\d+\.\d % of \d+\.\d GB$/);
            assert.notEqual(await page.inputValue('#booking-ram'), '', 'the booking got the PC facts');
            fs.mkdirSync(ARTIFACTS, { recursive: true });
            await page.screenshot({ path: path.join(ARTIFACTS, 'technician_page_pc_check.png'), fullPage: true });
        });

        test('a diagnosis with a picture shows the reply as Markdown and keeps the conversation', async () => {
            const picture = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'nurvo_picture_')), 'bsod.png');
            fs.writeFileSync(picture, PNG_BYTES);
            gemini.requests.length = 0;
            await page.fill('#diagnosis-message', '부팅 중에 블루스크린이 떠요');
            await page.setInputFiles('#diagnosis-picture', picture);
            await page.click('#diagnosis-send');
            await page.waitForSelector('.turn.model', { timeout: 30_000 * SLOW });

            const reply = page.locator('.turn.model').first();
            assert.equal(await reply.locator('h2').innerText(), '진단 결과');
            assert.equal(await reply.locator('strong').first().innerText(), '메모리 오류');
            assert.equal(await reply.locator('p code').innerText(), 'MEMORY_MANAGEMENT');
            assert.deepEqual(await reply.locator('table th').allInnerTexts(), ['항목', '상태']);
            assert.equal(await reply.locator('table td em').innerText(), '점검 필요');
            assert.deepEqual(await reply.locator('ol > li > ul > li').allInnerTexts(), ['금색 부분만 닦으세요.']);
            // Markup in the reply stays text.
            assert.equal(await reply.locator('img').count(), 0);
            assert.match(await reply.innerText(), /<img src=x onerror=/);
            assert.equal(await page.evaluate(() => window.injected), undefined);

            const [first] = gemini.requests;
            const newest = first.body.contents.at(-1);
            assert.equal(first.body.contents.length, 2);
            assert.equal(newest.parts[0].text, '부팅 중에 블루스크린이 떠요');
            assert.deepEqual(newest.parts[1].inlineData, { mimeType: 'image/png', data: PNG_BYTES.toString('base64') });

            await page.fill('#diagnosis-message', '램은 어떻게 분리하나요?');
            await page.click('#diagnosis-send');
            await page.waitForFunction(() => document.querySelectorAll('.turn.model').length === 2,
                null, { timeout: 30_000 * SLOW });
            const second = gemini.requests[1].body.contents;
            assert.deepEqual(second.slice(1).map((turn) => [turn.role, turn.parts[0].text.slice(0, 12)]), [
                ['user', '부팅 중에 블루스크린이 떠요'.slice(0, 12)],
                ['model', REPLY_MARKDOWN.slice(0, 12)],
                ['user', '램은 어떻게 분리하나요?'.slice(0, 12)],
            ]);
            assert.equal(second.at(-1).parts.length, 1, 'the picture went with the first message only');
        });

        test('a failed diagnosis shows the agent\'s 500 detail in plain words', async () => {
            await page.click('#diagnosis-reset');
            await page.fill('#diagnosis-message', '[quota] 느려요');
            await page.click('#diagnosis-send');
            await page.waitForSelector('#diagnosis-state.error', { timeout: 30_000 * SLOW });
            const text = await state_of(page, 'diagnosis-state').innerText();
            assert.match(text, /^The agent could not finish the task: .*429.*Quota exceeded for the stand-in/);
            assert.equal(await page.locator('.turn').count(), 0, 'an unanswered message leaves no turn');
            assert.equal(await page.inputValue('#diagnosis-message'), '[quota] 느려요');
        });

        test('a booking filed from the form is confirmed and written', async () => {
            await page.fill('#booking-name', '김민수');
            await page.fill('#booking-phone', '010-1234-5678');
            await page.selectOption('#booking-service', '방문 수리');
            await page.fill('#booking-date', '2025-07-01 14:00');
            await page.fill('#booking-message', '전원이 자주 꺼집니다');
            await page.fill('#booking-crashes', '');
            await page.fill('#booking-cpu', 'Ryzen 5 5600');
            await page.click('#booking-send');
            await page.waitForSelector('#booking-state.success', { timeout: 30_000 * SLOW });
            assert.equal(await state_of(page, 'booking-state').innerText(),
                '수리 예약이 정상 접수되었습니다. (recorded on this PC)');
            const log = agent.bookings_text();
            for (const line of ['[신청 항목] 방문 수리', '[성      함] 김민수', '[연 락 처] 010-1234-5678',
                '[희망 일시] 2025-07-01 14:00', '[고객 메시지] 전원이 자주 꺼집니다', '  - CPU: Ryzen 5 5600',
                '  - Crashes: -']) {
                assert.ok(log.includes(`${line}\r\n`), `missing line ${line} in\n${log}`);
            }
            assert.equal(await page.inputValue('#booking-name'), '', 'the form is cleared after filing');
        });

        test('a refused booking lists the 422 entries in plain words and writes nothing', async () => {
            const before_text = agent.bookings_text();
            const filed = await page.evaluate(() => window.technician_page.submit_booking(
                { name: '이영희', phone: 1012345678, preferred_date: '내일' }));
            assert.equal(filed, false);
            const text = await state_of(page, 'booking-state').innerText();
            assert.match(text, /^The agent could not accept what was sent:/);
            assert.match(text, /• phone: /);
            assert.match(text, /• service_type: /);
            assert.equal(agent.bookings_text(), before_text);
        });

        test('remote support shows the agent\'s reason when AnyDesk cannot be started', async () => {
            await page.click('#remote-support-run');
            await page.waitForSelector('#remote-support-state.error', { timeout: 60_000 * SLOW });
            // No AnyDesk here, and its download address leads nowhere: the agent's 500 detail.
            assert.match(await state_of(page, 'remote-support-state').innerText(),
                /^The agent could not finish the task: .*AnyDesk/);
            assert.equal(await page.locator('#remote-support-id').isVisible(), false);
        });

        // Registered for the Linux program only: the stand-in AnyDesk is a Linux process, which
        // Windows programs under Wine do not see.
        if (!agent_under_wine()) test('remote support shows the ID of an AnyDesk that is already running', async () => {
            // A process whose name is AnyDesk.exe, and the ID in AnyDesk's settings file.
            const folder = path.join(agent.appdata_folder, 'AnyDesk');
            fs.mkdirSync(folder, { recursive: true });
            fs.writeFileSync(path.join(folder, 'system.conf'), 'ad.anynet.alias=pc\nad.anynet.id=123456789\n');
            const stand_in = path.join(agent.root, 'AnyDesk.exe');
            fs.copyFileSync('/bin/sleep', stand_in);
            const anydesk = spawn(stand_in, ['60'], { stdio: 'ignore' });
            try {
                await page.click('#remote-support-run');
                await page.waitForSelector('#remote-support-state.success', { timeout: 30_000 });
            } finally {
                anydesk.kill('SIGKILL');
            }
            assert.equal(await state_of(page, 'remote-support-state').innerText(), 'AnyDesk is already running.');
            assert.equal(await page.locator('#remote-support-id').innerText(), 'AnyDesk ID: 123 456 789');
        });

        test('from an origin that is not listed the page cannot read answers, and no booking is written', async () => {
            const stranger = await open_page(await context_for(unlisted_origin, 'granted'), unlisted_origin);
            assert.equal(await stranger.getAttribute('body', 'data-agent-problem'), 'origin-not-listed');
            assert.match(await stranger.locator('#agent-banner-text').innerText(),
                new RegExp(`allowed_origins setting must list ${unlisted_origin} exactly`));

            const before_text = agent.bookings_text();
            await stranger.fill('#booking-name', '박철수');
            await stranger.fill('#booking-phone', '010-0000-0000');
            await stranger.fill('#booking-date', '오늘');
            await stranger.click('#booking-send');
            await stranger.waitForSelector('#booking-state.error', { timeout: 30_000 * SLOW });
            assert.match(await state_of(stranger, 'booking-state').innerText(), /^Not done: no answer from the agent/);

            // A cross-site request that needs no preflight reaches the agent, which must refuse it.
            const outcome = await stranger.evaluate(async () => {
                const body = JSON.stringify({ name: '박철수', phone: '1', service_type: 'x', preferred_date: 'y' });
                await fetch('http://127.0.0.1:8000/api/request-support',
                    { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body });
                try {
                    await fetch('http://127.0.0.1:8000/api/request-support', { method: 'POST', body });
                    return 'read';
                } catch {
                    return 'blocked';
                }
            });
            assert.equal(outcome, 'blocked');
            assert.equal(agent.bookings_text(), before_text);
            await stranger.close();
        });

        test('when local network access is denied beforehand the page says so and the agent gets nothing', async () => {
            const denied = await open_page(await context_for(listed_origin, 'denied'), listed_origin);
            assert.equal(await denied.getAttribute('body', 'data-agent-problem'), 'local-network-blocked');
            assert.match(await denied.locator('#agent-banner-text').innerText(), /local network access is denied/);

            const before_text = agent.bookings_text();
            const requests_before = gemini.requests.length;
            await denied.fill('#booking-name', '최지우');
            await denied.fill('#booking-phone', '010-9999-9999');
            await denied.fill('#booking-date', '모레');
            await denied.click('#booking-send');
            await denied.fill('#diagnosis-message', '인터넷이 안 돼요');
            await denied.click('#diagnosis-send');
            await denied.waitForSelector('#diagnosis-state.error', { timeout: 30_000 * SLOW });
            assert.match(await state_of(denied, 'booking-state').innerText(), /local network access is denied/);
            assert.equal(agent.bookings_text(), before_text);
            assert.equal(gemini.requests.length, requests_before);
            fs.mkdirSync(ARTIFACTS, { recursive: true });
            await denied.screenshot({ path: path.join(ARTIFACTS, 'technician_page_local_network_denied.png'), fullPage: true });
            await denied.close();
        });

        test('when the browser\'s local-network question is answered no, the page says access is denied', async () => {
            // Nothing set beforehand: Chromium asks at the first call, and headless it answers no.
            const asked = await open_page(await context_for(listed_origin, 'prompt'), listed_origin);
            assert.equal(await asked.getAttribute('body', 'data-agent-problem'), 'local-network-blocked');
            assert.equal(await asked.evaluate(
                async () => (await navigator.permissions.query({ name: 'loopback-network' })).state), 'denied');
            await asked.close();
        });

        test('the clean-up shows its five lines, then the agent ends and the banner says so', async () => {
            await page.click('#optimize-run');
            await page.waitForSelector('#optimize-state.success', { timeout: 120_000 * SLOW });
            const lines = await page.locator('#optimize-logs li').allInnerTexts();
            assert.equal(lines.length, 5);
            // The test's TEMP holds two files; under Wine C:\\Windows\\Temp of the prefix adds its own.
            const cleared = Number(lines[1].match(/^임시 파일 최적화 완료: (\d+)개 임시 파일 제거 \(\d+\.\d MB 확보\)$/)?.[1]);
            if (agent_under_wine()) assert.ok(cleared >= 2, lines[1]);
            else assert.equal(cleared, 2, lines[1]);
            for (const name of ['old_setup.log', 'cache.tmp']) {
                assert.equal(fs.existsSync(path.join(agent.temp_folder, name)), false, `${name} is left`);
            }
            assert.equal(await agent.wait_for_exit(15_000 * SLOW), 0, 'the agent ends after a clean-up');
            await page.waitForSelector('#agent-banner:not([hidden])', { timeout: 15_000 });
            assert.equal(await page.getAttribute('body', 'data-agent-problem'), 'agent-not-running');
        });
    });
});
