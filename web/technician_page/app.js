// Wires the page to the agent: one handler per section, and the banner that tells why the
// agent cannot be reached.
import {
    AGENT_BASE_URL, AgentUnreachable, agent_answers_opaquely, call_agent, explain_unreachable,
    query_local_network_permission,
} from './agent_api.js';
import { render_markdown } from './markdown.js';
import { describe_pc_check, specs_from_pc_check } from './pc_check_view.js';

const $ = (id) => document.getElementById(id);

// The agent ends itself 3 seconds after a clean-up has been answered.
const AFTER_OPTIMIZE_CHECK_MS = 4500;

function show_state(id, text, kind = '') {
    const line = $(id);
    line.textContent = text;
    line.className = `result-line ${kind}`.trim();
}

function show_banner(text) {
    $('agent-banner-text').textContent = text;
    $('agent-banner').hidden = false;
    $('agent-presence').textContent = '';
    $('agent-presence').className = 'presence';
}

function hide_banner() {
    $('agent-banner').hidden = true;
    $('agent-presence').textContent = 'The agent is running and answers this page.';
    $('agent-presence').className = 'presence ok';
}

// Works out why nothing readable came back and says so in the banner.
async function explain_missing_agent() {
    const reached = await agent_answers_opaquely();
    const permission = await query_local_network_permission();
    const reason = explain_unreachable(reached, permission, location.origin);
    document.body.dataset.agentProblem = reason.kind;
    show_banner(reason.text);
    return reason;
}

// Runs one call for a section: busy button, then the answer or the failure in plain words.
async function run_call(button_id, state_id, busy_text, call) {
    const button = $(button_id);
    button.disabled = true;
    show_state(state_id, busy_text, 'busy');
    try {
        const answer = await call();
        hide_banner();
        delete document.body.dataset.agentProblem;
        return answer;
    } catch (error) {
        if (error instanceof AgentUnreachable) {
            const reason = await explain_missing_agent();
            show_state(state_id, `Not done: no answer from the agent. ${reason.text}`, 'error');
        } else {
            hide_banner();
            show_state(state_id, error.message, 'error');
        }
        return null;
    } finally {
        button.disabled = false;
    }
}

async function check_presence() {
    try {
        // A path without a route: any readable answer, 404 included, proves the agent is there.
        await call_agent('/');
        hide_banner();
    } catch (error) {
        if (error instanceof AgentUnreachable) await explain_missing_agent();
        else hide_banner();
    }
}

function fill_specs(metrics) {
    const specs = specs_from_pc_check(metrics);
    for (const [name, value] of Object.entries(specs)) $(`booking-${name}`).value = value;
}

async function run_pc_check() {
    const answer = await run_call('pc-check-run', 'pc-check-state',
        'Checking the PC… this takes a few seconds.', () => call_agent('/api/pc-check'));
    if (!answer) return;
    const body = $('pc-check-table').tBodies[0];
    body.replaceChildren();
    for (const row of describe_pc_check(answer.metrics)) {
        const tr = document.createElement('tr');
        tr.className = `tone-${row.tone}`;
        tr.dataset.key = row.key;
        const label = document.createElement('th');
        label.scope = 'row';
        label.textContent = row.label;
        const reading = document.createElement('td');
        reading.textContent = row.reading;
        const status = document.createElement('td');
        status.className = 'status';
        status.textContent = row.status_word;
        if (row.note) {
            const note = document.createElement('small');
            note.textContent = row.note;
            status.appendChild(note);
        }
        tr.append(label, reading, status);
        body.appendChild(tr);
    }
    $('pc-check-table').hidden = false;
    fill_specs(answer.metrics);
    show_state('pc-check-state', `Checked at ${new Date().toLocaleTimeString()}.`, 'success');
}

async function run_optimize() {
    const answer = await run_call('optimize-run', 'optimize-state',
        'Cleaning up… large temporary folders take a while.',
        () => call_agent('/api/optimize', { method: 'POST' }));
    if (!answer) return;
    const list = $('optimize-logs');
    list.replaceChildren(...answer.logs.map((line) => {
        const item = document.createElement('li');
        item.textContent = line;
        return item;
    }));
    list.hidden = false;
    show_state('optimize-state', 'Clean-up done. The agent ends itself in 3 seconds; start it again to go on.',
        'success');
    setTimeout(check_presence, AFTER_OPTIMIZE_CHECK_MS);
}

// The conversation so far, oldest first, as the agent expects it with every message.
let history = [];

function add_turn(role, text, picture_url) {
    const turn = document.createElement('div');
    turn.className = `turn ${role}`;
    if (role === 'model') {
        turn.appendChild(render_markdown(text, document));
    } else {
        turn.textContent = text;
        if (picture_url) {
            const image = document.createElement('img');
            image.src = picture_url;
            image.alt = 'attached picture';
            turn.appendChild(image);
        }
    }
    $('diagnosis-conversation').appendChild(turn);
    return turn;
}

function read_as_data_url(file) {
    return new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(file);
    });
}

async function send_diagnosis(event) {
    event.preventDefault();
    const message = $('diagnosis-message').value;
    const file = $('diagnosis-picture').files[0];
    let picture_url;
    if (file) {
        try {
            picture_url = await read_as_data_url(file);
        } catch (error) {
            show_state('diagnosis-state', `The picture could not be read: ${error.message}`, 'error');
            return;
        }
    }
    const body = { message, history };
    if (picture_url) body.image_data = picture_url;
    const turn = add_turn('user', message, picture_url);
    const answer = await run_call('diagnosis-send', 'diagnosis-state',
        'Waiting for the diagnosis… this often takes half a minute.',
        () => call_agent('/api/diagnose', { method: 'POST', body }));
    if (!answer) {
        // The message stays in the box to be sent again; the conversation keeps only answered turns.
        turn.remove();
        return;
    }
    add_turn('model', answer.response);
    history = [...history, { role: 'user', content: message }, { role: 'model', content: answer.response }];
    $('diagnosis-message').value = '';
    $('diagnosis-picture').value = '';
    show_state('diagnosis-state', '', '');
}

function reset_diagnosis() {
    history = [];
    $('diagnosis-conversation').replaceChildren();
    show_state('diagnosis-state', '', '');
}

function group_digits(id) {
    return /^\d+$/.test(id) ? id.replace(/\B(?=(\d{3})+(?!\d))/g, ' ') : id;
}

async function launch_remote_support() {
    const answer = await run_call('remote-support-run', 'remote-support-state',
        'Starting AnyDesk… this can take up to a minute when it has to be downloaded.',
        () => call_agent('/api/launch-ultraviewer', { method: 'POST' }));
    if (!answer) return;
    show_state('remote-support-state', answer.message, 'success');
    const id_line = $('remote-support-id');
    if (answer.anydesk_id) {
        id_line.textContent = `AnyDesk ID: ${group_digits(answer.anydesk_id)}`;
    } else {
        id_line.textContent = 'AnyDesk has not shown its ID yet: read it from the AnyDesk window.';
    }
    id_line.dataset.anydeskId = answer.anydesk_id ?? '';
    id_line.hidden = false;
}

function collect_booking() {
    const text = (id) => $(id).value;
    const specs = {};
    for (const name of ['cpu', 'ram', 'drive', 'space', 'crashes']) {
        const value = $(`booking-${name}`).value.trim();
        if (value) specs[name] = value;
    }
    return {
        name: text('booking-name'),
        phone: text('booking-phone'),
        service_type: text('booking-service'),
        preferred_date: text('booking-date'),
        message: text('booking-message'),
        specs,
    };
}

// Sends a booking body as it stands and reports the outcome under the form.
async function submit_booking(body) {
    const answer = await run_call('booking-send', 'booking-state', 'Filing the booking…',
        () => call_agent('/api/request-support', { method: 'POST', body }));
    if (!answer) return false;
    const where = answer.logged_locally ? ' (recorded on this PC)' : '';
    show_state('booking-state', `${answer.message}${where}`, 'success');
    return true;
}

async function send_booking(event) {
    event.preventDefault();
    if (await submit_booking(collect_booking())) $('booking-form').reset();
}

function start() {
    $('agent-address').textContent = AGENT_BASE_URL;
    $('page-origin').textContent = location.origin;
    $('agent-recheck').addEventListener('click', check_presence);
    $('pc-check-run').addEventListener('click', run_pc_check);
    $('optimize-run').addEventListener('click', run_optimize);
    $('diagnosis-form').addEventListener('submit', send_diagnosis);
    $('diagnosis-reset').addEventListener('click', reset_diagnosis);
    $('remote-support-run').addEventListener('click', launch_remote_support);
    $('booking-form').addEventListener('submit', send_booking);
    // For checks by hand and by the browser tests: the booking path with any body.
    window.technician_page = { submit_booking, check_presence };
    check_presence().finally(() => { document.body.dataset.ready = 'true'; });
}

start();
