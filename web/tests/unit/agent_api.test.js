import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
    AgentRefused, AgentUnreachable, agent_answers_opaquely, call_agent, describe_refusal,
    explain_unreachable, query_local_network_permission,
} from '../../technician_page/agent_api.js';

function fake_fetch(status, text) {
    const calls = [];
    const impl = async (url, init) => {
        calls.push({ url, init });
        return { ok: status >= 200 && status < 300, status, text: async () => text };
    };
    return { impl, calls };
}

describe('call_agent', () => {
    test('sends JSON bodies with their media type, never credentials, and yields the answer', async () => {
        const { impl, calls } = fake_fetch(200, '{"status":"success"}');
        const answer = await call_agent('/api/request-support', { method: 'POST', body: { name: '김' }, fetch_impl: impl });
        assert.deepEqual(answer, { status: 'success' });
        assert.equal(calls[0].url, 'http://127.0.0.1:8000/api/request-support');
        assert.equal(calls[0].init.headers['Content-Type'], 'application/json');
        assert.equal(calls[0].init.body, '{"name":"김"}');
        assert.equal(calls[0].init.credentials, 'omit');
    });

    test('a call without a body sends no media type, so a GET needs no preflight', async () => {
        const { impl, calls } = fake_fetch(200, '{}');
        await call_agent('/api/pc-check', { fetch_impl: impl });
        assert.equal(calls[0].init.headers, undefined);
        assert.equal(calls[0].init.method, 'GET');
    });

    test('a readable error answer becomes AgentRefused with its status and body', async () => {
        const { impl } = fake_fetch(500, '{"detail":"Failed to download AnyDesk"}');
        await assert.rejects(call_agent('/api/launch-ultraviewer', { method: 'POST', fetch_impl: impl }), (error) => {
            assert.ok(error instanceof AgentRefused);
            assert.equal(error.status, 500);
            assert.equal(error.message, 'The agent could not finish the task: Failed to download AnyDesk');
            return true;
        });
    });

    test('a failed fetch becomes AgentUnreachable', async () => {
        const impl = async () => { throw new TypeError('Failed to fetch'); };
        await assert.rejects(call_agent('/', { fetch_impl: impl }), AgentUnreachable);
    });

    test('an answer that is not JSON is kept as text', async () => {
        const { impl } = fake_fetch(502, 'Bad gateway');
        await assert.rejects(call_agent('/', { fetch_impl: impl }), /status 502: Bad gateway/);
    });
});

describe('describe_refusal', () => {
    const cases = [
        ['422 entries, one line each, without the "body" prefix', 422,
            { detail: [{ type: 'missing', loc: ['body', 'service_type'], msg: 'Field required' },
                { type: 'string_type', loc: ['body', 'phone'], msg: 'Input should be a valid string' },
                { type: 'json_invalid', loc: ['body'], msg: 'JSON decode error' }] },
            'The agent could not accept what was sent:\n• service_type: Field required\n' +
            '• phone: Input should be a valid string\n• request body: JSON decode error'],
        ['nested locations joined with dots; an entry without msg shows its type', 422,
            { detail: [{ loc: ['body', 'history', 0], type: 'dict_type' }] },
            'The agent could not accept what was sent:\n• history.0: dict_type'],
        ['422 without entries', 422, { detail: [] }, 'The agent could not accept what was sent (422).'],
        ['500 shows the detail', 500, { detail: 'Failed to query system stats: disk total is 0' },
            'The agent could not finish the task: Failed to query system stats: disk total is 0'],
        ['500 without a detail', 500, null, 'The agent could not finish the task: no reason given'],
        ['403 names the origin list', 403, { detail: 'Host not allowed' },
            'The agent refused this request (403): Host not allowed. Check that this page is opened ' +
            'from an address the agent lists in allowed_origins.'],
        ['413 says the picture is too large, whatever the detail', 413,
            { detail: 'Request body too large' },
            'Not sent: the picture is too large for the agent (413). Choose a smaller picture, ' +
            'or a screenshot of part of the screen, and send again.'],
        ['404 and 405 point at an older agent', 405, { detail: 'Method Not Allowed' },
            'This agent does not offer that function (405); it may be an older version.'],
    ];
    for (const [name, status, body, expected] of cases) {
        test(name, () => assert.equal(describe_refusal(status, body), expected));
    }
});

test('a body over the limit that the agent answers readably is shown as such, not as an unlisted origin', async () => {
    const { impl } = fake_fetch(413, '{"detail":"Request body too large"}');
    await assert.rejects(
        call_agent('/api/diagnose', { method: 'POST', body: { message: 'm', image_data: 'x' }, fetch_impl: impl }),
        (error) => {
            assert.ok(error instanceof AgentRefused);
            assert.equal(error.status, 413);
            assert.match(error.message, /the picture is too large/);
            return true;
        });
});

describe('explain_unreachable', () => {
    const cases = [
        // A request that got through proves the browser let it out: only the origin list is left.
        [true, 'granted', 'origin-not-listed'],
        [true, 'prompt', 'origin-not-listed'],
        [false, 'denied', 'local-network-blocked'],
        [false, 'prompt', 'agent-not-running-or-blocked'],
        [false, 'granted', 'agent-not-running'],
        [false, null, 'agent-not-running'],
    ];
    for (const [reached, permission, kind] of cases) {
        test(`reached ${reached}, permission ${permission}: ${kind}`, () => {
            const reason = explain_unreachable(reached, permission, 'https://care.nurvo.example');
            assert.equal(reason.kind, kind);
            if (kind === 'origin-not-listed') assert.match(reason.text, /list https:\/\/care\.nurvo\.example exactly/);
        });
    }
});

describe('browser probes', () => {
    test('the permission is asked under its loopback name first, then the older combined one', async () => {
        const asked = [];
        const permissions = {
            query: async ({ name }) => {
                asked.push(name);
                if (name === 'loopback-network') throw new TypeError('not a permission name');
                return { state: 'denied' };
            },
        };
        assert.equal(await query_local_network_permission(permissions), 'denied');
        assert.deepEqual(asked, ['loopback-network', 'local-network-access']);
        assert.equal(await query_local_network_permission({ query: async () => { throw new TypeError(); } }), null);
        assert.equal(await query_local_network_permission(undefined), null);
    });

    test('the opaque probe asks for no CORS and reports whether the request got through', async () => {
        let init;
        assert.equal(await agent_answers_opaquely(async (url, given) => { init = given; return {}; }), true);
        assert.equal(init.mode, 'no-cors');
        assert.equal(await agent_answers_opaquely(async () => { throw new TypeError('Failed to fetch'); }), false);
    });
});
