import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { parse_inline, parse_markdown } from '../../technician_page/markdown.js';

// Block types and their text, nested, for compact comparisons.
function outline(blocks) {
    return blocks.map((block) => {
        switch (block.type) {
            case 'heading': return [`h${block.level}`, inline_text(block.inlines)];
            case 'paragraph': return ['p', inline_text(block.inlines)];
            case 'list': return [block.ordered ? `ol@${block.start}` : 'ul', block.items.map((item) => outline(item.blocks))];
            case 'table': return ['table', block.header.map(inline_text), block.rows.map((row) => row.map(inline_text)), block.align];
            case 'quote': return ['quote', outline(block.blocks)];
            case 'code': return ['code', block.text];
            default: return [block.type];
        }
    });
}

function inline_text(nodes) {
    return nodes.map((node) => {
        switch (node.type) {
            case 'text': return node.text;
            case 'code': return `<code>${node.text}</code>`;
            case 'break': return '<br>';
            case 'link': return `<a ${node.href}>${inline_text(node.children)}</a>`;
            default: return `<${node.type}>${inline_text(node.children)}</${node.type}>`;
        }
    }).join('');
}

describe('blocks', () => {
    const cases = [
        ['headings of every level and closing hashes', '# 하나\n### 셋 ###\n###### six',
            [['h1', '하나'], ['h3', '셋'], ['h6', 'six']]],
        ['a paragraph runs on over single line ends', '첫 줄\n둘째 줄\n\n다음 문단',
            [['p', '첫 줄\n둘째 줄'], ['p', '다음 문단']]],
        ['a heading right after a paragraph line ends it', '설명\n## 원인',
            [['p', '설명'], ['h2', '원인']]],
        ['bullets with a nested numbered list', '- 램\n  1. 분리\n  2. 청소\n- 디스크',
            [['ul', [[['p', '램'], ['ol@1', [[['p', '분리']], [['p', '청소']]]]], [['p', '디스크']]]]]],
        ['numbered items separated by blank lines stay one list, start kept', '3. 셋\n\n4. 넷\n\n끝',
            [['ol@3', [[['p', '셋']], [['p', '넷']]]], ['p', '끝']]],
        ['a lazy continuation line joins its item', '- 첫 항목\n이어지는 글',
            [['ul', [[['p', '첫 항목\n이어지는 글']]]]]],
        ['a bullet list then a numbered list are two lists', '- a\n1. b',
            [['ul', [[['p', 'a']]]], ['ol@1', [[['p', 'b']]]]]],
        ['a table with alignment, short rows padded and escaped pipes',
            '| 항목 | 값 | 비고 |\n|:--|--:|:-:|\n| RAM | 8 GB |\n| a \\| b | 1 | x |',
            [['table', ['항목', '값', '비고'], [['RAM', '8 GB', ''], ['a | b', '1', 'x']], ['left', 'right', 'center']]]],
        ['a line with a pipe but no separator is a paragraph', 'a | b\nc',
            [['p', 'a | b\nc']]],
        ['fenced code keeps its text untouched', '```powershell\nGet-Service **x**\n\n  indented\n```\nafter',
            [['code', 'Get-Service **x**\n\n  indented'], ['p', 'after']]],
        ['an unclosed fence takes the rest', '```\ncode',
            [['code', 'code']]],
        ['quotes hold blocks; rules of each kind', '> **주의**\n> - 전원 끄기\n\n---\n***\n___',
            [['quote', [['p', '<strong>주의</strong>'], ['ul', [[['p', '전원 끄기']]]]]], ['rule'], ['rule'], ['rule']]],
        ['CR LF line ends read like line feeds', '# 제목\r\n본문\r\n',
            [['h1', '제목'], ['p', '본문']]],
        ['markup stays text', '<script>alert(1)</script>\n<b>x</b>',
            [['p', '<script>alert(1)</script>\n<b>x</b>']]],
    ];
    for (const [name, text, expected] of cases) {
        test(name, () => assert.deepEqual(outline(parse_markdown(text)), expected));
    }
});

describe('inline', () => {
    const cases = [
        ['strong, emphasis and code', '**굵게** 와 *기울임* 과 `code`',
            '<strong>굵게</strong> 와 <em>기울임</em> 과 <code>code</code>'],
        ['underscore forms', '__굵게__ _기울임_', '<strong>굵게</strong> <em>기울임</em>'],
        ['emphasis inside strong', '**매우 *중요한* 단계**', '<strong>매우 <em>중요한</em> 단계</strong>'],
        ['snake_case names are no emphasis', 'ram_used_percent and disk_free_gb', 'ram_used_percent and disk_free_gb'],
        ['a lone star or one followed by a space is text', '5 * 3 = 15, a*', '5 * 3 = 15, a*'],
        ['unclosed strong is text', '**열림', '**열림'],
        ['code keeps stars and backticks of another length', '``a `b` **c**``', '<code>a `b` **c**</code>'],
        ['http links kept, other schemes shown as text', '[도움말](https://example.com/a) [x](javascript:alert(1))',
            '<a https://example.com/a>도움말</a> x'],
        ['backslash escapes', '\\*not em\\* and \\`tick\\`', '*not em* and `tick`'],
        ['two trailing spaces make a hard break', 'one  \ntwo\nthree', 'one<br>two\nthree'],
    ];
    for (const [name, text, expected] of cases) {
        test(name, () => assert.equal(inline_text(parse_inline(text)), expected));
    }
});
