// A small Markdown reader for the diagnosis replies: headings, paragraphs, nested lists,
// tables, block quotes, code, rules, and strong, emphasis, code and links inside a line.
// The reply comes from an outside model and may echo what a user typed, so it is turned into
// DOM nodes with text content only; no HTML in the reply is ever interpreted.

const FENCE = /^\s{0,3}(```+|~~~+)\s*([\w+-]*)\s*$/;
const HEADING = /^\s{0,3}(#{1,6})\s+(.*?)(?:\s+#+)?\s*$/;
const RULE = /^\s{0,3}([-*_])(?:\s*\1){2,}\s*$/;
const QUOTE = /^\s{0,3}>\s?(.*)$/;
const LIST_ITEM = /^(\s*)([-*+]|\d{1,9}[.)])(\s+)(.*)$/;
const TABLE_SEPARATOR = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

const is_blank = (line) => line.trim() === '';
const indent_of = (line) => line.match(/^\s*/)[0].replace(/\t/g, '    ').length;

function split_row(line) {
    let text = line.trim();
    if (text.startsWith('|')) text = text.slice(1);
    if (text.endsWith('|') && !text.endsWith('\\|')) text = text.slice(0, -1);
    const cells = [];
    let cell = '';
    for (let i = 0; i < text.length; i++) {
        if (text[i] === '\\' && text[i + 1] === '|') {
            cell += '|';
            i++;
        } else if (text[i] === '|') {
            cells.push(cell.trim());
            cell = '';
        } else {
            cell += text[i];
        }
    }
    cells.push(cell.trim());
    return cells;
}

function starts_table(lines, i) {
    return lines[i].includes('|') && i + 1 < lines.length && lines[i + 1].includes('-') &&
        TABLE_SEPARATOR.test(lines[i + 1]);
}

function starts_block(lines, i) {
    const line = lines[i];
    return FENCE.test(line) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line) ||
        LIST_ITEM.test(line) || starts_table(lines, i);
}

function alignment_of(cell) {
    const left = cell.startsWith(':');
    const right = cell.endsWith(':');
    if (left && right) return 'center';
    if (right) return 'right';
    if (left) return 'left';
    return null;
}

function parse_list(lines, start) {
    const first = lines[start].match(LIST_ITEM);
    const base_indent = indent_of(first[1]);
    const ordered = /\d/.test(first[2]);
    const list = { type: 'list', ordered, start: ordered ? parseInt(first[2], 10) : 1, items: [] };
    let i = start;
    while (i < lines.length) {
        const match = lines[i].match(LIST_ITEM);
        if (!match || indent_of(match[1]) > base_indent + 1 || /\d/.test(match[2]) !== ordered) break;
        const content_indent = indent_of(match[1]) + match[2].length + match[3].length;
        const item_lines = [match[4]];
        i++;
        while (i < lines.length) {
            const line = lines[i];
            if (is_blank(line)) {
                let next = i + 1;
                while (next < lines.length && is_blank(lines[next])) next++;
                if (next < lines.length && indent_of(lines[next]) > base_indent) {
                    item_lines.push('');
                    i++;
                    continue;
                }
                break;
            }
            if (indent_of(line) > base_indent) {
                item_lines.push(line.slice(Math.min(indent_of(line), content_indent)));
                i++;
                continue;
            }
            if (starts_block(lines, i)) break;
            item_lines.push(line.trim());  // a lazy continuation of the item's paragraph
            i++;
        }
        list.items.push({ blocks: parse_blocks(item_lines) });
        while (i < lines.length && is_blank(lines[i])) {
            // Blank lines between items keep the list going.
            let next = i + 1;
            while (next < lines.length && is_blank(lines[next])) next++;
            const sibling = next < lines.length && lines[next].match(LIST_ITEM);
            if (!sibling || indent_of(sibling[1]) > base_indent + 1) break;
            i = next;
        }
    }
    return { block: list, next: i };
}

function parse_blocks(lines) {
    const blocks = [];
    let i = 0;
    while (i < lines.length) {
        const line = lines[i];
        if (is_blank(line)) {
            i++;
            continue;
        }
        const fence = line.match(FENCE);
        if (fence) {
            const code = [];
            i++;
            while (i < lines.length && !lines[i].trim().startsWith(fence[1])) code.push(lines[i++]);
            i++;  // the closing fence, or the end of the text
            blocks.push({ type: 'code', language: fence[2], text: code.join('\n') });
            continue;
        }
        const heading = line.match(HEADING);
        if (heading) {
            blocks.push({ type: 'heading', level: heading[1].length, inlines: parse_inline(heading[2]) });
            i++;
            continue;
        }
        if (RULE.test(line)) {
            blocks.push({ type: 'rule' });
            i++;
            continue;
        }
        if (QUOTE.test(line)) {
            const quoted = [];
            while (i < lines.length && QUOTE.test(lines[i])) quoted.push(lines[i++].match(QUOTE)[1]);
            blocks.push({ type: 'quote', blocks: parse_blocks(quoted) });
            continue;
        }
        if (starts_table(lines, i)) {
            const header = split_row(line);
            const align = split_row(lines[i + 1]).map(alignment_of);
            i += 2;
            const rows = [];
            while (i < lines.length && !is_blank(lines[i]) && lines[i].includes('|')) {
                const cells = split_row(lines[i++]);
                rows.push(header.map((_, column) => parse_inline(cells[column] ?? '')));
            }
            blocks.push({ type: 'table', header: header.map(parse_inline), align, rows });
            continue;
        }
        if (LIST_ITEM.test(line)) {
            const { block, next } = parse_list(lines, i);
            blocks.push(block);
            i = next;
            continue;
        }
        const paragraph = [line.trim()];
        i++;
        while (i < lines.length && !is_blank(lines[i]) && !starts_block(lines, i)) {
            paragraph.push(lines[i++].trim());
        }
        blocks.push({ type: 'paragraph', inlines: parse_inline(paragraph.join('\n')) });
    }
    return blocks;
}

/** The text as a list of blocks (plain objects, no DOM). */
export function parse_markdown(text) {
    return parse_blocks(String(text).replace(/\r\n?/g, '\n').split('\n'));
}

function safe_href(href) {
    return /^(https?:|mailto:)/i.test(href) ? href : null;
}

function find_closing(text, delimiter, from) {
    for (let at = text.indexOf(delimiter, from); at !== -1; at = text.indexOf(delimiter, at + 1)) {
        if (at > from && !/\s/.test(text[at - 1])) return at;
    }
    return -1;
}

/** Inline Markdown of one block as a list of nodes: text, strong, em, code, link, break. */
export function parse_inline(text) {
    const nodes = [];
    let plain = '';
    const flush = () => {
        if (plain) nodes.push({ type: 'text', text: plain });
        plain = '';
    };
    let i = 0;
    while (i < text.length) {
        const ch = text[i];
        if (ch === '\\' && i + 1 < text.length && /[!-/:-@[-`{-~]/.test(text[i + 1])) {
            plain += text[i + 1];
            i += 2;
            continue;
        }
        if (ch === '\n') {
            // Two trailing spaces or a backslash end a line for good; otherwise it is a soft break.
            if (plain.endsWith('  ')) {
                plain = plain.replace(/ +$/, '');
                flush();
                nodes.push({ type: 'break' });
            } else {
                plain += '\n';
            }
            i++;
            continue;
        }
        if (ch === '`') {
            const run = text.slice(i).match(/^`+/)[0];
            const close = text.indexOf(run, i + run.length);
            if (close !== -1) {
                flush();
                nodes.push({ type: 'code', text: text.slice(i + run.length, close).trim() });
                i = close + run.length;
                continue;
            }
            plain += run;
            i += run.length;
            continue;
        }
        if ((ch === '*' || ch === '_') && text[i + 1] === ch && text[i + 2] && !/\s/.test(text[i + 2])) {
            const close = find_closing(text, ch + ch, i + 2);
            if (close !== -1) {
                flush();
                nodes.push({ type: 'strong', children: parse_inline(text.slice(i + 2, close)) });
                i = close + 2;
                continue;
            }
        }
        if ((ch === '*' || ch === '_') && text[i + 1] && !/\s/.test(text[i + 1]) && text[i + 1] !== ch &&
            !(ch === '_' && /[\p{L}\p{N}]/u.test(text[i - 1] ?? ''))) {
            let close = find_closing(text, ch, i + 1);
            // A doubled delimiter belongs to a strong span, and an underscore inside a word
            // (ram_used_percent) is no emphasis.
            while (close !== -1 && (text[close + 1] === ch ||
                (ch === '_' && /[\p{L}\p{N}]/u.test(text[close + 1] ?? '')))) {
                close = find_closing(text, ch, close + 2);
            }
            if (close !== -1) {
                flush();
                nodes.push({ type: 'em', children: parse_inline(text.slice(i + 1, close)) });
                i = close + 1;
                continue;
            }
        }
        if (ch === '[') {
            // The address may hold balanced parentheses, as many wiki addresses do.
            const link = text.slice(i).match(/^\[([^\]]*)\]\(\s*((?:[^()\s]|\([^()\s]*\))+)(?:\s+"[^"]*")?\s*\)/);
            if (link) {
                const href = safe_href(link[2]);
                flush();
                if (href) nodes.push({ type: 'link', href, children: parse_inline(link[1]) });
                else nodes.push(...parse_inline(link[1]));
                i += link[0].length;
                continue;
            }
        }
        plain += ch;
        i++;
    }
    flush();
    return nodes;
}

function render_inlines(nodes, document, parent) {
    for (const node of nodes) {
        switch (node.type) {
            case 'text':
                parent.appendChild(document.createTextNode(node.text));
                break;
            case 'break':
                parent.appendChild(document.createElement('br'));
                break;
            case 'code': {
                const code = document.createElement('code');
                code.textContent = node.text;
                parent.appendChild(code);
                break;
            }
            case 'link': {
                const link = document.createElement('a');
                link.href = node.href;
                link.rel = 'noopener noreferrer';
                link.target = '_blank';
                render_inlines(node.children, document, link);
                parent.appendChild(link);
                break;
            }
            default: {
                const element = document.createElement(node.type);  // strong, em
                render_inlines(node.children, document, element);
                parent.appendChild(element);
            }
        }
    }
}

function render_blocks(blocks, document, parent) {
    for (const block of blocks) {
        let element;
        switch (block.type) {
            case 'heading':
                element = document.createElement(`h${block.level}`);
                render_inlines(block.inlines, document, element);
                break;
            case 'paragraph':
                element = document.createElement('p');
                render_inlines(block.inlines, document, element);
                break;
            case 'rule':
                element = document.createElement('hr');
                break;
            case 'code': {
                element = document.createElement('pre');
                const code = document.createElement('code');
                code.textContent = block.text;
                element.appendChild(code);
                break;
            }
            case 'quote':
                element = document.createElement('blockquote');
                render_blocks(block.blocks, document, element);
                break;
            case 'list':
                element = document.createElement(block.ordered ? 'ol' : 'ul');
                if (block.ordered && block.start !== 1) element.start = block.start;
                for (const item of block.items) {
                    const li = document.createElement('li');
                    // A one-paragraph item shows its text directly, as a tight list does.
                    if (item.blocks.length === 1 && item.blocks[0].type === 'paragraph') {
                        render_inlines(item.blocks[0].inlines, document, li);
                    } else {
                        render_blocks(item.blocks, document, li);
                    }
                    element.appendChild(li);
                }
                break;
            case 'table': {
                element = document.createElement('table');
                const head = element.appendChild(document.createElement('thead'));
                const head_row = head.appendChild(document.createElement('tr'));
                block.header.forEach((cell, column) => {
                    const th = document.createElement('th');
                    if (block.align[column]) th.style.textAlign = block.align[column];
                    render_inlines(cell, document, th);
                    head_row.appendChild(th);
                });
                const body = element.appendChild(document.createElement('tbody'));
                for (const row of block.rows) {
                    const tr = body.appendChild(document.createElement('tr'));
                    row.forEach((cell, column) => {
                        const td = document.createElement('td');
                        if (block.align[column]) td.style.textAlign = block.align[column];
                        render_inlines(cell, document, td);
                        tr.appendChild(td);
                    });
                }
                break;
            }
            default:
                continue;
        }
        parent.appendChild(element);
    }
}

/** The text rendered into a DocumentFragment of `document`. */
export function render_markdown(text, document) {
    const fragment = document.createDocumentFragment();
    render_blocks(parse_markdown(text), document, fragment);
    return fragment;
}
