// Talking to the Nurvo Care agent on this PC, and turning what goes wrong into plain words.
// Runs in the browser and, for its pure parts, under Node's test runner.

export const AGENT_BASE_URL = 'http://127.0.0.1:8000';

// A call that got no readable answer: nothing listening, a CORS refusal or the browser's
// local-network rule all look the same to fetch(), so the reason is worked out afterwards.
export class AgentUnreachable extends Error {
    constructor(cause) {
        super('The agent could not be reached');
        this.name = 'AgentUnreachable';
        this.cause = cause;
    }
}

// A readable answer other than 2xx.
export class AgentRefused extends Error {
    constructor(status, body) {
        super(describe_refusal(status, body));
        this.name = 'AgentRefused';
        this.status = status;
        this.body = body;
    }
}

/**
 * Calls one route and yields its JSON answer. `body`, when given, is sent as JSON.
 * Throws AgentUnreachable or AgentRefused.
 */
export async function call_agent(path, { method = 'GET', body, fetch_impl = fetch } = {}) {
    const init = { method, cache: 'no-store', credentials: 'omit' };
    if (body !== undefined) {
        init.headers = { 'Content-Type': 'application/json' };
        init.body = JSON.stringify(body);
    }
    let response;
    try {
        response = await fetch_impl(AGENT_BASE_URL + path, init);
    } catch (error) {
        throw new AgentUnreachable(error);
    }
    const parsed = await read_json(response);
    if (!response.ok) throw new AgentRefused(response.status, parsed);
    return parsed;
}

async function read_json(response) {
    const text = await response.text();
    if (text === '') return null;
    try {
        return JSON.parse(text);
    } catch {
        return text;
    }
}

function detail_of(body) {
    if (body && typeof body === 'object' && !Array.isArray(body) && 'detail' in body) {
        return body.detail;
    }
    return body;
}

function as_text(value) {
    if (value === null || value === undefined) return '';
    return typeof value === 'string' ? value : JSON.stringify(value);
}

/** One readable line per entry of a 422 `detail` array: "where: what". */
export function describe_validation_entries(entries) {
    return entries.map((entry) => {
        if (!entry || typeof entry !== 'object') return as_text(entry);
        const loc = Array.isArray(entry.loc) ? entry.loc.filter((part) => part !== 'body') : [];
        const where = loc.length ? loc.join('.') : 'request body';
        const what = entry.msg ? as_text(entry.msg) : as_text(entry.type);
        return `${where}: ${what}`;
    });
}

/** The plain-words text shown for a readable non-2xx answer. */
export function describe_refusal(status, body) {
    const detail = detail_of(body);
    switch (status) {
        case 403:
            return 'The agent refused this request (403)' +
                (detail ? `: ${as_text(detail)}` : '') +
                '. Check that this page is opened from an address the agent lists in allowed_origins.';
        case 413:
            // Only a diagnosis with its picture comes near the agent's limit on a request.
            return 'Not sent: the picture is too large for the agent (413). Choose a smaller ' +
                'picture, or a screenshot of part of the screen, and send again.';
        case 404:
        case 405:
            return `This agent does not offer that function (${status}); it may be an older version.`;
        case 422:
            if (Array.isArray(detail) && detail.length) {
                return 'The agent could not accept what was sent:\n' +
                    describe_validation_entries(detail).map((line) => `• ${line}`).join('\n');
            }
            return 'The agent could not accept what was sent (422).';
        case 500:
            return 'The agent could not finish the task: ' + (as_text(detail) || 'no reason given');
        default:
            return `The agent answered with status ${status}` +
                (detail ? `: ${as_text(detail)}` : '.');
    }
}

/**
 * Why nothing readable came back. `reached_opaquely` tells whether a no-cors request got
 * through to the agent; `permission_state` is the browser's local-network permission for this
 * page ('granted', 'prompt', 'denied', or null when the browser has no such permission).
 */
export function explain_unreachable(reached_opaquely, permission_state, page_origin) {
    // The browser's local-network rule stops no-cors requests too, so an agent reached this way
    // is running and reachable, and only its origin list can be in the way.
    if (reached_opaquely) {
        return {
            kind: 'origin-not-listed',
            text: 'The agent is running but does not accept requests from this page. Its ' +
                `allowed_origins setting must list ${page_origin} exactly.`,
        };
    }
    if (permission_state === 'denied') {
        return {
            kind: 'local-network-blocked',
            text: 'The browser is not letting this page reach the agent on this PC: local ' +
                'network access is denied for this page. Allow "Local network access" for this ' +
                'site in the browser (or ask the administrator to allow it), then press "Check again".',
        };
    }
    if (permission_state === 'prompt') {
        // A refused connection happens before the browser would ask, so an unanswered or
        // dismissed question and a stopped agent cannot be told apart here.
        return {
            kind: 'agent-not-running-or-blocked',
            text: 'The page cannot reach the Nurvo Care agent. Either the agent is not running ' +
                'on this PC, or the browser has not been allowed local network access for this ' +
                'page. Start nurvo_agent; if the browser asks about devices on your local ' +
                'network, allow it; then press "Check again".',
        };
    }
    return {
        kind: 'agent-not-running',
        text: 'The Nurvo Care agent is not running on this PC (nothing answers at ' +
            `${AGENT_BASE_URL}). Start nurvo_agent, then press "Check again".`,
    };
}

/** The browser's local-network permission for this page, or null when it has none. */
export async function query_local_network_permission(permissions = globalThis.navigator?.permissions) {
    if (!permissions?.query) return null;
    // The agent sits on the loopback address; older Chromium releases knew one combined name.
    for (const name of ['loopback-network', 'local-network-access']) {
        try {
            return (await permissions.query({ name })).state;
        } catch {
            // Not a permission this browser knows: try the next name.
        }
    }
    return null;
}

/** Whether the agent takes a request at all, looking past CORS (the answer stays opaque). */
export async function agent_answers_opaquely(fetch_impl = fetch) {
    try {
        // A path without a route: the agent answers 404 and runs nothing.
        await fetch_impl(AGENT_BASE_URL + '/', { mode: 'no-cors', cache: 'no-store', credentials: 'omit' });
        return true;
    } catch {
        return false;
    }
}
