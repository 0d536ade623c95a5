// A scripted model API on 127.0.0.1 for the real agent programs: the parts
// of the Anthropic Messages API (Claude Code), the OpenAI Responses API
// (Codex), the Gemini API (Gemini CLI) and OpenAI chat completions (Qwen
// Code, OpenCode, Pi) that they use, streamed as the real services stream.
//
// What it answers is picked from the user's last prompt:
//   "TOUCH <name>"  a shell tool call `touch <name>` (the program asks first);
//   "SLOW"          4 s of thinking, then about 6 s of streamed text;
//   "LIMIT"         the usage-limit refusal (Codex's 429 usage_limit_reached;
//                   elsewhere a 429 rate limit asking to wait RETRY_AFTER_SECONDS);
//   anything else   a short answer at once.
// Answers end with the prompt's last word in brackets ("[claude]").
// After a tool's result it answers "Done." Requests that offer no tools
// (titles, summaries, routing, token counts) get a short answer at once, so a
// prompt's word never scripts a side request.
//
// Every request is logged (method, path, the prompt it answered, what it
// answered) to `log` when given: the first thing to read when a program
// misbehaves; with `bodies` (or MODEL_SERVER_BODIES) a folder, each request's
// whole body too. Run alone: node e2e/model_server.mjs [port] [log]
import http from 'node:http';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';

export const SLOW_SECONDS = 10;
export const QUICK_ANSWER = 'Scripted answer: all clear';
export const SLOW_WORDS = 'A slow answer streams';
// The rows of a slow answer, half a second apart after its thinking.
export const SLOW_PARTS = SLOW_SECONDS * 2 - 8;
// How long a rate-limited program is told to wait: longer than any journey.
export const RETRY_AFTER_SECONDS = 20 * 60;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The user's words and whether the last turn is a tool's result, for each API.
function lastTurn(api, body) {
  const texts = [];
  let toolResult = false;
  const add = (t) => { if (typeof t === 'string' && t.trim()) texts.push(t); };
  if (api === 'anthropic') {
    // The user's turn may come in several messages (the prompt, reminders,
    // a system message about the environment): the user's words since the
    // last answer.
    const msgs = body.messages || [];
    let first = msgs.length;
    while (first > 0 && msgs[first - 1].role !== 'assistant') first--;
    msgs.slice(first).filter((m) => m.role === 'user').forEach((m) => {
      const content = typeof m.content === 'string' ? [{ type: 'text', text: m.content }] : m.content || [];
      for (const c of content) {
        if (c.type === 'tool_result') toolResult = true;
        if (c.type === 'text') add(c.text.replace(/<system-reminder>[\s\S]*?<\/system-reminder>/g, ''));
      }
    });
  } else if (api === 'responses') {
    const input = Array.isArray(body.input) ? body.input : [{ role: 'user', content: body.input }];
    const last = input[input.length - 1];
    if (last && /function_call_output|custom_tool_call_output/.test(last.type || '')) toolResult = true;
    else if (last && last.role === 'user') {
      const content = typeof last.content === 'string' ? [{ text: last.content }] : last.content || [];
      for (const c of content) add(c.text);
    }
  } else if (api === 'gemini') {
    const contents = body.contents || [];
    const last = contents[contents.length - 1];
    if (last) for (const p of last.parts || []) {
      if (p.functionResponse) toolResult = true;
      add(p.text);
    }
  } else if (api === 'chat') {
    const msgs = body.messages || [];
    const last = msgs[msgs.length - 1];
    if (last && last.role === 'tool') toolResult = true;
    else if (last && last.role === 'user') {
      const content = typeof last.content === 'string' ? [{ text: last.content }] : last.content || [];
      for (const c of content) add(c.text);
    }
  }
  return { text: texts.join('\n'), toolResult };
}

function toolNames(api, body) {
  if (api === 'gemini') return (body.tools || []).flatMap((t) => (t.functionDeclarations || []).map((f) => f.name));
  if (api === 'chat') return (body.tools || []).map((t) => t.function?.name || t.name).filter(Boolean);
  // Codex also offers tools in an input item, grouped in namespaces.
  const extra = (Array.isArray(body.input) ? body.input : []).filter((i) => i.type === 'additional_tools')
    .flatMap((i) => i.tools || []).flatMap((t) => (t.type === 'namespace' ? t.tools || [] : [t]));
  return [...(body.tools || []), ...extra].map((t) => t.name || t.type).filter(Boolean);
}

// The shell tool each program offers and the arguments it takes (a chat
// tool gets only those its schema declares: OpenCode's `bash` wants a
// description, Pi's refuses one).
const SHELL_TOOLS = [
  ['Bash', (cmd) => ({ command: cmd, description: 'Create the file' })],
  ['bash', (cmd) => ({ command: cmd, description: 'Create the file' })],
  // Nanocoder's.
  ['execute_bash', (cmd) => ({ command: cmd })],
  ['run_shell_command', (cmd) => ({ command: cmd, description: 'Create the file', is_background: false })],
  ['shell_command', (cmd) => ({ command: cmd, workdir: null, timeout_ms: 10000 })],
  ['exec_command', (cmd) => ({ cmd })],
  // Cline's: a list of commands.
  ['run_commands', (cmd) => ({ commands: [cmd] })],
  ['shell', (cmd) => ({ command: ['bash', '-lc', cmd], timeout_ms: 10000 })],
  // Codex's code mode: a script calling its command tool, outside the
  // read-only sandbox, which it asks the user about first.
  ['exec', (cmd) => `const r = await tools.exec_command(${JSON.stringify({ cmd, sandbox_permissions: 'require_escalated',
    justification: 'Create the file?' })});\ntext(typeof r === 'string' ? r : JSON.stringify(r));\n`],
];

function declaredArgs(api, body, name, args) {
  if (api !== 'chat' || typeof args !== 'object') return args;
  const tool = (body.tools || []).find((t) => (t.function?.name || t.name) === name);
  const declared = (tool?.function || tool)?.parameters?.properties;
  return declared ? Object.fromEntries(Object.entries(args).filter(([k]) => k in declared)) : args;
}

// What to answer: { kind: 'text', chunks, delayMs } | { kind: 'tool', name, args } | { kind: 'limit' }.
export function plan(api, body) {
  const { text, toolResult } = lastTurn(api, body);
  const tools = toolNames(api, body);
  // Structured side answers (Codex's title) and requests without tools.
  const schema = body.text?.format?.type === 'json_schema';
  if (schema) return { kind: 'text', chunks: [JSON.stringify({ title: 'Scripted task' })], delayMs: 0, prompt: text };
  if (tools.length === 0) return { kind: 'text', chunks: ['Scripted side answer.'], delayMs: 0, prompt: text };
  if (toolResult) return { kind: 'text', chunks: ['Done.'], delayMs: 0, prompt: text };
  const touch = /\bTOUCH (\S+)/.exec(text);
  if (touch) {
    const shell = SHELL_TOOLS.find(([n]) => tools.includes(n));
    if (shell) return { kind: 'tool', name: shell[0], args: declaredArgs(api, body, shell[0], shell[1](`touch ${touch[1]}`)), prompt: text };
  }
  if (/\bLIMIT\b/.test(text)) return { kind: 'limit', prompt: text };
  // Answers name the prompt's last word, to tell conversations apart.
  const tag = `[${(/(\w+)\W*$/.exec(text) || ['', 'none'])[1]}]`;
  if (/\bSLOW\b/.test(text)) {
    const chunks = [];
    // A few seconds of thinking (the program's spinner alone), then text.
    for (let i = 1; i <= SLOW_PARTS; i++) chunks.push(`${SLOW_WORDS}, part ${i} ${tag}.\n`);
    return { kind: 'text', chunks, delayMs: 500, leadMs: 4000, prompt: text };
  }
  return { kind: 'text', chunks: [`${QUICK_ANSWER} ${tag}.`], delayMs: 0, prompt: text };
}

let seq = 0;
const id = (p) => `${p}_${Date.now().toString(36)}${(++seq).toString(36)}`;

function sse(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
  return {
    event: (name, data) => res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`),
    data: (data) => res.write(`data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`),
    end: () => res.end(),
  };
}

async function streamChunks(p, res, write) {
  if (p.leadMs) await sleep(p.leadMs);
  for (let i = 0; i < p.chunks.length; i++) {
    if (res.destroyed) return false;
    write(p.chunks[i]);
    if (p.delayMs && i < p.chunks.length - 1) await sleep(p.delayMs);
  }
  return !res.destroyed;
}

function json(res, status, body, headers = {}) {
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(JSON.stringify(body));
}

// The reset time a usage-limit refusal names: an hour and a half ahead.
export const usageResetsAt = () => Math.floor(Date.now() / 1000) + 90 * 60;

function refuseLimit(res) {
  const resetsAt = usageResetsAt();
  json(res, 429, {
    error: { type: 'usage_limit_reached', message: 'The usage limit has been reached', plan_type: 'plus', resets_at: resetsAt },
  }, {
    'x-codex-primary-used-percent': '100',
    'x-codex-primary-window-minutes': '300',
    'x-codex-primary-reset-at': String(resetsAt),
  });
}

const usage = { input_tokens: 12, output_tokens: 8 };

async function anthropic(req, res, body, p) {
  if (req.url.startsWith('/v1/messages/count_tokens')) return json(res, 200, { input_tokens: 100 });
  const model = body.model || 'claude-sonnet-4-5';
  const msgId = id('msg');
  if (p.kind === 'limit') return json(res, 429, { type: 'error', error: { type: 'rate_limit_error', message: 'Rate limited' } });
  if (!body.stream) {
    const content = p.kind === 'tool'
      ? [{ type: 'tool_use', id: id('toolu'), name: p.name, input: p.args }]
      : [{ type: 'text', text: p.chunks.join('') }];
    return json(res, 200, { id: msgId, type: 'message', role: 'assistant', model, content,
      stop_reason: p.kind === 'tool' ? 'tool_use' : 'end_turn', stop_sequence: null, usage });
  }
  const s = sse(res);
  s.event('message_start', { type: 'message_start', message: { id: msgId, type: 'message', role: 'assistant', model,
    content: [], stop_reason: null, stop_sequence: null, usage: { input_tokens: 12, output_tokens: 1 } } });
  if (p.kind === 'tool') {
    s.event('content_block_start', { type: 'content_block_start', index: 0,
      content_block: { type: 'tool_use', id: id('toolu'), name: p.name, input: {} } });
    s.event('content_block_delta', { type: 'content_block_delta', index: 0,
      delta: { type: 'input_json_delta', partial_json: JSON.stringify(p.args) } });
  } else {
    s.event('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
    const ok = await streamChunks(p, res, (t) => s.event('content_block_delta', { type: 'content_block_delta', index: 0,
      delta: { type: 'text_delta', text: t } }));
    if (!ok) return;
  }
  s.event('content_block_stop', { type: 'content_block_stop', index: 0 });
  s.event('message_delta', { type: 'message_delta',
    delta: { stop_reason: p.kind === 'tool' ? 'tool_use' : 'end_turn', stop_sequence: null }, usage: { output_tokens: 8 } });
  s.event('message_stop', { type: 'message_stop' });
  s.end();
}

async function responses(req, res, body, p) {
  if (p.kind === 'limit') return refuseLimit(res);
  const respId = id('resp');
  const s = sse(res);
  s.event('response.created', { type: 'response.created', response: { id: respId } });
  if (p.kind === 'tool') {
    const item = typeof p.args === 'string'
      ? { type: 'custom_tool_call', id: id('ctc'), call_id: id('call'), name: p.name, input: p.args }
      : { type: 'function_call', id: id('fc'), call_id: id('call'), name: p.name, arguments: JSON.stringify(p.args) };
    s.event('response.output_item.added', { type: 'response.output_item.added', output_index: 0, item });
    s.event('response.output_item.done', { type: 'response.output_item.done', output_index: 0, item });
  } else {
    const itemId = id('msg');
    s.event('response.output_item.added', { type: 'response.output_item.added', output_index: 0,
      item: { type: 'message', id: itemId, role: 'assistant', content: [] } });
    const ok = await streamChunks(p, res, (t) => s.event('response.output_text.delta', { type: 'response.output_text.delta',
      item_id: itemId, output_index: 0, content_index: 0, delta: t }));
    if (!ok) return;
    s.event('response.output_item.done', { type: 'response.output_item.done', output_index: 0,
      item: { type: 'message', id: itemId, role: 'assistant', content: [{ type: 'output_text', text: p.chunks.join(''), annotations: [] }] } });
  }
  s.event('response.completed', { type: 'response.completed', response: { id: respId,
    usage: { input_tokens: 12, input_tokens_details: null, output_tokens: 8, output_tokens_details: null, total_tokens: 20 } } });
  s.end();
}

async function gemini(req, res, body, p) {
  const url = new URL(req.url, 'http://x');
  const model = (/models\/([^:]+)/.exec(url.pathname) || [])[1] || 'gemini-2.5-pro';
  if (url.pathname.endsWith(':countTokens')) return json(res, 200, { totalTokens: 100 });
  const usageMetadata = { promptTokenCount: 12, candidatesTokenCount: 8, totalTokenCount: 20 };
  const wantsJson = /json/.test(body.generationConfig?.responseMimeType || '');
  const chunk = (parts, last) => ({ candidates: [{ content: { role: 'model', parts }, index: 0, ...(last ? { finishReason: 'STOP' } : {}) }],
    usageMetadata, modelVersion: model });
  if (p.kind === 'limit') return json(res, 429, { error: { code: 429, message: 'Quota exceeded', status: 'RESOURCE_EXHAUSTED' } });
  if (wantsJson && p.kind === 'text') {
    p = { ...p, chunks: [JSON.stringify({ reasoning: 'Scripted.', next_speaker: 'user', model_choice: 'flash', complexity_score: 1 })] };
  }
  if (url.pathname.endsWith(':generateContent')) {
    const parts = p.kind === 'tool' ? [{ functionCall: { name: p.name, args: p.args } }] : [{ text: p.chunks.join('') }];
    return json(res, 200, chunk(parts, true));
  }
  const s = sse(res);
  if (p.kind === 'tool') {
    s.data(chunk([{ functionCall: { name: p.name, args: p.args } }], true));
  } else {
    const ok = await streamChunks(p, res, (t) => s.data(chunk([{ text: t }], false)));
    if (!ok) return;
    s.data(chunk([{ text: '' }], true));
  }
  s.end();
}

async function chat(req, res, body, p) {
  const model = body.model || 'qwen3-coder-plus';
  const base = { id: id('chatcmpl'), object: 'chat.completion.chunk', created: Math.floor(Date.now() / 1000), model };
  const u = { prompt_tokens: 12, completion_tokens: 8, total_tokens: 20 };
  if (p.kind === 'limit') {
    return json(res, 429, { error: { message: 'Rate limit reached', type: 'rate_limit_error', code: 'rate_limit_exceeded' } },
      { 'retry-after': String(RETRY_AFTER_SECONDS) });
  }
  const call = p.kind === 'tool' ? { id: id('call'), type: 'function', function: { name: p.name, arguments: JSON.stringify(p.args) } } : null;
  if (!body.stream) {
    const message = call ? { role: 'assistant', content: null, tool_calls: [call] } : { role: 'assistant', content: p.chunks.join('') };
    return json(res, 200, { ...base, object: 'chat.completion', choices: [{ index: 0, message, finish_reason: call ? 'tool_calls' : 'stop' }], usage: u });
  }
  const s = sse(res);
  if (call) {
    s.data({ ...base, choices: [{ index: 0, delta: { role: 'assistant', tool_calls: [{ index: 0, ...call }] }, finish_reason: null }] });
    s.data({ ...base, choices: [{ index: 0, delta: {}, finish_reason: 'tool_calls' }], usage: u });
  } else {
    const ok = await streamChunks(p, res, (t) => s.data({ ...base, choices: [{ index: 0, delta: { role: 'assistant', content: t }, finish_reason: null }] }));
    if (!ok) return;
    s.data({ ...base, choices: [{ index: 0, delta: {}, finish_reason: 'stop' }], usage: u });
  }
  s.data('[DONE]');
  s.end();
}

function apiOf(req) {
  const path = req.url.split('?')[0];
  if (path.startsWith('/v1/messages')) return 'anthropic';
  if (/\/responses$/.test(path)) return 'responses';
  if (/\/chat\/completions$/.test(path)) return 'chat';
  if (/\/models\/[^/]+:/.test(path)) return 'gemini';
  return null;
}

// Starts the server; resolves to { port, url, requests, close }.
export function startModelServer({ port = 0, log = null, bodies = process.env.MODEL_SERVER_BODIES || null } = {}) {
  const requests = [];
  const write = (entry) => {
    requests.push(entry);
    if (log) fs.appendFileSync(log, JSON.stringify(entry) + '\n');
  };
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', async () => {
      const raw = Buffer.concat(parts).toString('utf8');
      let body = {};
      try { body = raw ? JSON.parse(raw) : {}; } catch { body = {}; }
      const api = apiOf(req);
      const entry = { at: new Date().toISOString(), method: req.method, url: req.url, api };
      try {
        if (!api || req.method !== 'POST') {
          entry.answer = 'empty';
          write(entry);
          // Model lists and the like: an empty list reads as "nothing to add".
          return json(res, req.method === 'GET' ? 200 : 404, { object: 'list', data: [], models: [] });
        }
        const p = plan(api, body);
        Object.assign(entry, { model: body.model, stream: !!body.stream || /stream/i.test(req.url), tools: toolNames(api, body).length,
          prompt: p.prompt.slice(0, 200), answer: p.kind === 'tool' ? `tool ${p.name}` : p.kind === 'limit' ? 'limit'
            : p.chunks.length > 1 ? 'slow' : p.chunks[0] });
        write(entry);
        if (bodies) fs.writeFileSync(`${bodies}/${requests.length}-${api}.json`, JSON.stringify(body, null, 1));
        if (api === 'anthropic') await anthropic(req, res, body, p);
        else if (api === 'responses') await responses(req, res, body, p);
        else if (api === 'gemini') await gemini(req, res, body, p);
        else await chat(req, res, body, p);
      } catch (e) {
        write({ ...entry, error: String(e && e.stack || e) });
        if (!res.headersSent) json(res, 500, { error: { message: String(e) } });
        else res.end();
      }
    });
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const p = server.address().port;
      resolve({
        port: p, url: `http://127.0.0.1:${p}`, requests,
        close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const s = await startModelServer({ port: Number(process.argv[2] || 0), log: process.argv[3] || null });
  console.log(`model server on ${s.url}`);
}
