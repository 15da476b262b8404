// korvane web: the page.  Plain script, no framework, nothing loaded from
// elsewhere.  Every text that comes from a device (names, types, values,
// descriptions) is put into the page as text (textContent, attribute values
// through the DOM), never as markup.
'use strict';

(function () {
  const main = document.getElementById('main');
  const statusLine = document.getElementById('status');
  const state = {
    devices: { roots: [], failed: [], checker: false },
    device: null,       // the device page's data
    events: [],         // the event log, oldest first
    history: new Map(), // "udn\nserviceId\nvariable" -> [{t, v}]
    checks: new Map(),  // root udn -> check report
    checking: new Set(), // root udns being checked
  };
  const kMaxEvents = 2000;
  const kMaxPoints = 200;

  // ---- DOM helpers --------------------------------------------------------

  function el(tag, props, ...children) {
    const e = document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (v === undefined || v === null || v === false) continue;
        if (k === 'class') e.className = v;
        else if (k === 'text') e.textContent = v;
        else if (k === 'dataset') Object.assign(e.dataset, v);
        else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
        else if (k === 'style') e.setAttribute('style', v);
        else e.setAttribute(k, v === true ? '' : String(v));
      }
    }
    for (const c of children.flat()) {
      if (c === null || c === undefined || c === false) continue;
      e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return e;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
  }

  const SVG = 'http://www.w3.org/2000/svg';
  function svg(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, String(v));
    return e;
  }

  function timeOfDay(iso) {
    const d = new Date(iso);
    if (isNaN(d)) return iso || '';
    const p = (n, w) => String(n).padStart(w || 2, '0');
    return p(d.getHours()) + ':' + p(d.getMinutes()) + ':' + p(d.getSeconds()) + '.' +
        p(d.getMilliseconds(), 3);
  }

  function ago(iso) {
    const s = Math.max(0, Math.round((Date.now() - new Date(iso).getTime()) / 1000));
    if (isNaN(s)) return '';
    if (s < 60) return s + ' s ago';
    if (s < 3600) return Math.floor(s / 60) + ' min ago';
    return Math.floor(s / 3600) + ' h ago';
  }

  function shortType(type) {
    const parts = String(type || '').split(':');
    return parts.length >= 2 ? parts[parts.length - 2] + ':' + parts[parts.length - 1] : type;
  }

  // ---- The server --------------------------------------------------------

  async function api(path, body) {
    const init = body === undefined ? { credentials: 'same-origin' } : {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    };
    const r = await fetch(path, init);
    let j = null;
    try { j = await r.json(); } catch (e) { j = { ok: false, message: 'HTTP ' + r.status }; }
    if (!r.ok && j && j.ok === undefined) j.ok = false;
    return j;
  }

  // The value checks (checks.js): the same rules and messages as
  // "korvane call".
  const { checkValue, printable, integerType, decimalType } = globalThis.KorvaneChecks;

  // ---- Event stream ------------------------------------------------------

  let source = null;
  let devicesTimer = null;

  function connect() {
    source = new EventSource('api/stream');
    source.addEventListener('hello', () => {
      statusLine.textContent = 'live';
      loadAll();
    });
    source.addEventListener('devices', () => {
      clearTimeout(devicesTimer);
      devicesTimer = setTimeout(() => refresh(), 150);
    });
    source.addEventListener('seen', (m) => {
      const o = JSON.parse(m.data);
      const root = state.devices.roots.find((r) => r.udn === o.udn);
      if (root) root.last_seen = o.last_seen;
    });
    source.addEventListener('event', (m) => addEvent(JSON.parse(m.data), true));
    source.addEventListener('subscription', (m) => {
      const o = JSON.parse(m.data);
      const note = o.state + (o.message ? ': ' + o.message : '');
      statusLine.textContent = 'live · ' + shortId(o.service_id) + ' ' + note;
      // A renewal changes nothing on the page; the rest redraws the device
      // (the forms keep nothing typed across that, so only then).
      if (o.state !== 'renewed' && parseRoute().page === 'device' && state.device &&
          isInDevice(o.udn))
        loadDevice(state.device.root_udn);
    });
    source.onerror = () => { statusLine.textContent = 'reconnecting…'; };
  }

  function shortId(id) {
    const parts = String(id || '').split(':');
    return parts[parts.length - 1];
  }

  function isInDevice(udn) {
    if (!state.device) return false;
    const walk = (d) => d.udn === udn || d.devices.some(walk);
    return walk(state.device.device);
  }

  async function loadAll() {
    const events = await api('api/events');
    state.events = [];
    state.history.clear();
    if (Array.isArray(events)) for (const e of events) addEvent(e, false);
    await refresh();
  }

  // The device list again; a device page is redrawn only when its device
  // has left, or has not been read yet (so what is typed in a form stays).
  async function refresh() {
    const d = await api('api/devices');
    if (d && d.roots) state.devices = d;
    const route = parseRoute();
    if (route.page !== 'device') {
      render();
      return;
    }
    const present = state.devices.roots.some((r) => r.devices.some((x) => x.udn === route.udn));
    if (!state.device || !present) await loadDevice(route.udn);
  }

  async function loadDevice(udn) {
    const d = await api('api/device?udn=' + encodeURIComponent(udn));
    state.device = d && d.device ? d : null;
    state.missing = d && d.device ? null : udn;
    render();
  }

  function historyKey(udn, serviceId, name) {
    return udn + '\n' + serviceId + '\n' + name;
  }

  function addEvent(e, live) {
    state.events.push(e);
    if (state.events.length > kMaxEvents) state.events.shift();
    for (const [name, value] of e.variables) {
      const k = historyKey(e.udn, e.service_id, name);
      if (!state.history.has(k)) state.history.set(k, []);
      const h = state.history.get(k);
      h.push({ t: new Date(e.time).getTime(), v: value });
      if (h.length > kMaxPoints) h.shift();
    }
    if (!live) return;
    const route = parseRoute();
    if (route.page === 'events') render();
    else if (route.page === 'device' && state.device && isInDevice(e.udn)) updateDeviceLive(e);
  }

  // ---- Routing -----------------------------------------------------------

  function parseRoute() {
    const h = location.hash.replace(/^#/, '');
    if (h.startsWith('device=')) return { page: 'device', udn: decodeURIComponent(h.slice(7)) };
    if (h === 'events') return { page: 'events' };
    return { page: 'list' };
  }

  window.addEventListener('hashchange', () => {
    const route = parseRoute();
    if (route.page === 'device') {
      state.device = null;
      clear(main);
      main.append(el('p', { class: 'empty', text: 'Reading the device…' }));
      loadDevice(route.udn);
    } else {
      render();
    }
  });

  function render() {
    const route = parseRoute();
    clear(main);
    if (route.page === 'device') renderDevice();
    else if (route.page === 'events') renderEvents();
    else renderList();
  }

  // ---- Device list -------------------------------------------------------

  function renderList() {
    const roots = state.devices.roots.slice().sort((a, b) =>
      (a.devices[0].friendly_name || '').localeCompare(b.devices[0].friendly_name || ''));
    main.append(el('h1', { text: 'Devices on the network' }));
    const count = roots.length;
    main.append(el('p', { class: 'muted', id: 'device-count',
      text: count + ' root device' + (count === 1 ? '' : 's') +
          ' · updated as they come and go' }));
    if (!count) {
      main.append(el('p', { class: 'empty', text: 'No device has answered yet.' }));
    }
    const body = el('tbody');
    for (const r of roots) {
      for (const d of r.devices) {
        const root = d.depth === 0;
        body.append(el('tr', {
          class: root ? 'root' : 'embedded depth' + Math.min(d.depth, 4),
          dataset: { udn: d.udn, root: r.udn },
        },
        el('td', { class: 'name' },
          el('a', { href: '#device=' + encodeURIComponent(d.udn), text: d.friendly_name || d.udn })),
        el('td', { class: 'mono nowrap', title: d.device_type, text: shortType(d.device_type) }),
        el('td', { class: 'mono nowrap', text: root ? r.address : '' }),
        el('td', { class: 'muted hide-narrow', text: root ? r.server : '' }),
        el('td', { class: 'muted last-seen', dataset: { since: r.last_seen },
          text: root ? ago(r.last_seen) : '' })));
      }
    }
    main.append(el('div', { class: 'card scroll' },
      el('table', { id: 'devices' },
        el('thead', null, el('tr', null, el('th', { text: 'Name' }), el('th', { text: 'Type' }),
          el('th', { text: 'Address' }), el('th', { class: 'hide-narrow', text: 'Server' }),
          el('th', { text: 'Last seen' }))),
        body)));
    if (state.devices.failed.length) {
      main.append(el('h2', { text: 'Descriptions that could not be read' }));
      const list = el('ul');
      for (const f of state.devices.failed)
        list.append(el('li', null, el('span', { class: 'mono', text: f.location }), ' ',
          el('span', { class: 'failure', text: f.error })));
      main.append(list);
    }
  }

  setInterval(() => {
    for (const cell of document.querySelectorAll('td.last-seen')) {
      const root = state.devices.roots.find((r) => r.udn === cell.parentNode.dataset.root);
      if (root && cell.textContent) cell.textContent = ago(root.last_seen);
    }
  }, 1000);

  // ---- Device page -------------------------------------------------------

  function renderDevice() {
    const d = state.device;
    if (!d) {
      main.append(el('h1', { text: 'Device not found' }),
        el('p', { class: 'empty', text: 'No device ' + (state.missing || '') +
            ' is in the list (it may have left).' }),
        el('p', null, el('a', { href: '#', text: 'Back to the devices' })));
      return;
    }
    main.append(el('p', null, el('a', { href: '#', text: '← Devices' })));
    main.append(el('h1', { id: 'device-title', text: d.device.friendly_name || d.root_udn }));
    main.append(el('div', { class: 'card' }, el('dl', { class: 'facts' },
      el('dt', { text: 'Location' }), el('dd', { class: 'mono', text: d.location }),
      el('dt', { text: 'Server' }), el('dd', { text: d.server }),
      el('dt', { text: 'Address' }), el('dd', { class: 'mono', text: d.address }),
      el('dt', { text: 'Last seen' }), el('dd', { text: ago(d.last_seen) }))));
    main.append(renderCheck(d));
    main.append(renderDeviceTree(d.device, 0));
    main.append(el('h2', { text: 'Event log' }));
    main.append(renderLog(state.events.filter((e) => isInDevice(e.udn)), 'device-log'));
  }

  // The conformance check of a device: the button runs "korvane check
  // --json" on the server (a few seconds); the report stays with the root
  // device until the next run, and the card is redrawn in place when the
  // answer comes, whatever was redrawn meanwhile.
  function renderCheck(d) {
    const udn = d.root_udn;
    const box = el('div', { class: 'card', id: 'check', dataset: { udn } });
    const button = el('button', { type: 'button', id: 'check-button' });
    const out = el('div', { id: 'check-report' });
    if (!state.devices.checker) {
      button.textContent = 'Check: unavailable';
      button.disabled = true;
      out.append(el('p', { class: 'muted',
        text: 'The checker (korvane check) is not part of this korvane.' }));
    } else if (state.checking.has(udn)) {
      button.textContent = 'Checking…';
      button.disabled = true;
      out.append(el('p', { class: 'empty', dataset: { role: 'checking' },
        text: 'Checking the device rule by rule (SSDP, description, services, SOAP, GENA, HTTP); ' +
            'this takes a few seconds…' }));
    } else {
      const report = state.checks.get(udn);
      button.textContent = report ? 'Check again' : 'Check this device';
      if (!report) button.className = 'primary';
      button.addEventListener('click', async () => {
        state.checking.add(udn);
        redrawCheck(d);
        let r;
        try {
          r = await api('api/check?udn=' + encodeURIComponent(udn));
        } catch (e) {
          r = { ok: false, message: 'the check could not be run: ' + e };
        }
        if (r && r.ok) r.time = new Date().toISOString();
        state.checks.set(udn, r);
        state.checking.delete(udn);
        redrawCheck(d);
      });
      if (report) out.append(renderReport(report));
      else out.append(el('p', { class: 'muted', text: 'Runs korvane check --json on the device: ' +
          'read-only (no action with arguments is called).' }));
    }
    box.append(el('div', { class: 'service-head' }, el('h3', { text: 'Conformance check' }), button));
    box.append(out);
    return box;
  }

  function redrawCheck(d) {
    const now = document.getElementById('check');
    if (now && now.dataset.udn === d.root_udn) now.replaceWith(renderCheck(d));
  }

  const kStatusOrder = { fail: 0, warn: 1, skip: 2, pass: 3 };
  const kAreas = ['ssdp', 'description', 'scpd', 'soap', 'gena', 'http'];

  function statusOf(line) {
    const s = String(line.status || '').toLowerCase();
    return s in kStatusOrder ? s : 'skip';
  }

  function countsOf(rules) {
    const c = { pass: 0, warn: 0, fail: 0, skip: 0 };
    for (const r of rules) c[statusOf(r)]++;
    return c;
  }

  // "2 failed · 1 warning · 60 passed · 3 skipped" with the counts in
  // elements of their own (data-count).
  // An area's line leaves out what it has none of (omitZero).
  function countsLine(c, cls, omitZero) {
    const line = el('span', { class: cls });
    const parts = [['fail', c.fail + ' failed'], ['warn', c.warn + (c.warn === 1 ? ' warning' : ' warnings')],
      ['pass', c.pass + ' passed'], ['skip', c.skip + ' skipped']].filter(([k]) => !omitZero || c[k]);
    parts.forEach(([k, text], i) => {
      if (i) line.append(' · ');
      line.append(el('span', { class: 'count ' + k + (c[k] ? ' some' : ''), dataset: { count: k },
        text }));
    });
    return line;
  }

  function ruleRow(line) {
    const st = statusOf(line);
    const what = el('td', { class: 'what' }, el('div', { text: String(line.message || '') }));
    if (line.where) what.append(el('div', { class: 'mono muted', dataset: { role: 'where' }, text: String(line.where) }));
    if ((st === 'fail' || st === 'warn') && line.clause)
      what.append(el('div', { class: 'muted clause', text: String(line.clause) }));
    return el('tr', { class: 'rule ' + st, dataset: { id: String(line.id || ''), area: String(line.area || ''), status: st } },
      el('td', { class: 'nowrap' }, el('span', { class: 'badge ' + st, text: st.toUpperCase() })),
      el('td', { class: 'mono rule-id', text: String(line.id || '') }),
      what);
  }

  function ruleTable(lines, cls) {
    const body = el('tbody');
    for (const l of lines) body.append(ruleRow(l));
    return el('div', { class: 'scroll' }, el('table', { class: 'rules ' + (cls || '') }, body));
  }

  // The report: the verdict and the counts, then what failed or warned
  // (failures first), then every result grouped by area (an area opens on a
  // click; within it, failures first), then what the checker said that is
  // not a result.
  function renderReport(r) {
    if (!r || !r.ok) return el('p', { class: 'failure', text: (r && r.message) || 'no report' });
    const rules = r.lines.filter((l) => l && l.kind === 'rule');
    const summary = r.lines.find((l) => l && l.kind === 'summary');
    const box = el('div', { class: 'report' });
    const c = summary ? { pass: +summary.pass || 0, warn: +summary.warn || 0, fail: +summary.fail || 0,
      skip: +summary.skip || 0 } : countsOf(rules);
    const finished = !!summary;
    const verdict = !finished ? 'NOT FINISHED' : c.fail ? 'FAIL' : 'PASS';
    const vcls = !finished || c.fail ? 'fail' : c.warn ? 'warn' : 'pass';
    box.append(el('div', { class: 'verdict ' + vcls, id: 'check-summary' },
      el('span', { class: 'verdict-word', text: verdict }), ' ', countsLine(c, 'counts'),
      el('div', { class: 'muted', text: (summary && summary.location ? summary.location + ' · ' : '') +
          (r.time ? 'checked at ' + timeOfDay(r.time) + ' · ' : '') + 'exit status ' + r.exit_code })));
    if (!finished)
      box.append(el('p', { class: 'failure', text: 'The checker ended without its summary' +
          (r.exit_code === 2 ? ' (a usage error)' : '') + '; what it said is below.' }));
    const attention = rules.filter((l) => statusOf(l) === 'fail' || statusOf(l) === 'warn')
      .sort((a, b) => kStatusOrder[statusOf(a)] - kStatusOrder[statusOf(b)]);
    if (attention.length) {
      box.append(el('h4', { text: 'Failures and warnings' }));
      box.append(ruleTable(attention, 'attention'));
    }
    const areas = kAreas.slice();
    for (const l of rules) if (!areas.includes(String(l.area))) areas.push(String(l.area));
    const groups = el('div', { class: 'areas', id: 'check-areas' });
    for (const area of areas) {
      const inArea = rules.filter((l) => String(l.area) === area);
      if (!inArea.length) continue;
      inArea.sort((a, b) => kStatusOrder[statusOf(a)] - kStatusOrder[statusOf(b)]);  // stable
      const ac = countsOf(inArea);
      const mark = ac.fail ? 'fail' : ac.warn ? 'warn' : 'pass';
      groups.append(el('details', { class: 'area', dataset: { area } },
        el('summary', null, el('span', { class: 'area-name ' + mark, text: area }), ' ',
          countsLine(ac, 'counts muted', true)),
        ruleTable(inArea)));
    }
    if (rules.length) box.append(el('h4', { text: 'Every result, by area' }), groups);
    if (r.text.length)
      box.append(el('h4', { text: 'Messages of the checker' }),
        el('pre', { class: 'checker-text', text: r.text.join('\n') }));
    return box;
  }

  function renderDeviceTree(dev, depth) {
    const box = el('section', { class: 'device', dataset: { udn: dev.udn } });
    if (depth) box.append(el('h2', { text: 'Embedded: ' + (dev.friendly_name || dev.udn) }));
    box.append(el('p', { class: 'muted' }, el('span', { class: 'mono', text: dev.device_type }), ' · ',
      el('span', { class: 'mono', text: dev.udn }),
      dev.manufacturer ? ' · ' + dev.manufacturer : '', dev.model_name ? ' · ' + dev.model_name : ''));
    for (const s of dev.services) box.append(renderService(dev, s));
    for (const e of dev.devices) box.append(renderDeviceTree(e, depth + 1));
    return box;
  }

  function renderService(dev, s) {
    const card = el('div', { class: 'card service', dataset: { service: s.service_id, udn: dev.udn } });
    const sub = el('button', { type: 'button', class: s.subscribed ? '' : 'primary',
      dataset: { role: 'subscribe' }, text: s.subscribed ? 'Unsubscribe' : 'Subscribe' });
    sub.disabled = !s.event_url;
    const note = el('span', { class: 'muted', dataset: { role: 'subscription' } });
    if (s.subscribed)
      note.append(el('span', { class: 'badge on', text: 'subscribed' }), ' ', s.sid || '',
        s.timeout > 0 ? ' · ' + s.timeout + ' s, renewed by korvane' : '');
    sub.addEventListener('click', async () => {
      sub.disabled = true;
      const r = await api(s.subscribed ? 'api/unsubscribe' : 'api/subscribe',
        { udn: dev.udn, service_id: s.service_id });
      sub.disabled = false;
      if (!r.ok) {
        clear(note);
        note.append(el('span', { class: 'failure', text: r.message }));
      }
      await loadDevice(state.device.root_udn);
    });
    card.append(el('div', { class: 'service-head' },
      el('h3', { text: shortType(s.service_type) }),
      el('span', { class: 'mono muted', text: s.service_id }), sub, note));
    if (s.error) {
      card.append(el('p', { class: 'failure', text: s.error }));
      return card;
    }
    if (s.actions.length) {
      const actions = el('div', { class: 'actions' });
      for (const a of s.actions) actions.append(renderAction(dev, s, a));
      card.append(el('h3', { text: 'Actions' }), actions);
    }
    card.append(el('h3', { text: 'State variables' }), renderVariables(dev, s));
    return card;
  }

  function inputFor(arg, id) {
    const v = arg.variable || { data_type: 'string', allowed_values: [] };
    const type = String(v.data_type || '').toLowerCase();
    if (type === 'boolean') {
      const box = el('input', { type: 'checkbox', id, name: arg.name });
      if (/^(1|true|yes)$/i.test(v.default_value || '')) box.checked = true;
      return box;
    }
    if (v.allowed_values && v.allowed_values.length) {
      const select = el('select', { id, name: arg.name });
      for (const a of v.allowed_values) select.append(el('option', { value: a, text: a }));
      if (v.default_value && v.allowed_values.includes(v.default_value)) select.value = v.default_value;
      return select;
    }
    if (integerType(type) || decimalType(type)) {
      // A text field, not type="number": the browser would hand over an
      // empty value for texts the tool takes (" +5") or words otherwise
      // ("1e"), so the checks would not see what was typed.
      const input = el('input', { type: 'text', id, name: arg.name, inputmode: 'decimal',
        autocomplete: 'off', spellcheck: 'false' });
      if (v.default_value) input.value = v.default_value;
      return input;
    }
    const input = el('input', { type: 'text', id, name: arg.name });
    if (v.default_value) input.value = v.default_value;
    return input;
  }

  let formCount = 0;
  function renderAction(dev, s, a) {
    const form = el('form', { class: 'action', dataset: { action: a.name }, novalidate: true });
    form.append(el('div', { class: 'title', text: a.name }));
    const inputs = [];
    for (const arg of a.arguments) {
      if (arg.direction !== 'in') continue;
      const id = 'f' + (++formCount);
      const input = inputFor(arg, id);
      inputs.push({ arg, input });
      form.append(el('div', { class: 'field' }, el('label', { for: id, text: arg.name }), input,
        el('span', { class: 'hint', text: arg.variable ? arg.variable.values : arg.related_state_variable })));
    }
    const outs = a.arguments.filter((x) => x.direction === 'out').map((x) => x.name);
    if (outs.length) form.append(el('div', { class: 'muted', text: 'returns ' + outs.join(', ') }));
    const button = el('button', { type: 'submit', class: 'primary', text: 'Call ' + a.name });
    const out = el('div', { class: 'outcome', dataset: { role: 'outcome' } });
    form.append(button, out);
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      clear(out);
      const args = [];
      for (const { arg, input } of inputs) {
        const value = input.type === 'checkbox' ? (input.checked ? '1' : '0') : input.value;
        if (arg.variable) {
          const why = checkValue(arg.variable, value);
          if (why) {
            out.append(el('div', { class: 'refusal',
              text: 'argument ' + printable(arg.name) + ': "' + printable(value) + '" ' + why }));
            input.focus();
            return;
          }
        }
        args.push([arg.name, value]);
      }
      button.disabled = true;
      out.append(el('div', { class: 'empty', text: 'Calling…' }));
      const r = await api('api/call', { udn: dev.udn, service_id: s.service_id, action: a.name, arguments: args });
      button.disabled = false;
      clear(out);
      if (r.ok) {
        const lines = r.arguments.map(([n, v]) => n + ' = ' + v);
        out.append(el('div', { class: 'result', text: 'done' + (lines.length ? '' : ' (no out arguments)') }));
        for (const l of lines) out.append(el('div', { class: 'mono', text: l }));
      } else {
        out.append(el('div', { class: r.error === 'fault' ? 'fault' : 'refusal', text: r.message }));
        for (const d of r.details || []) out.append(el('div', { class: 'muted', text: d }));
      }
    });
    return form;
  }

  function isNumeric(v) {
    const t = String(v.data_type || '').toLowerCase();
    return integerType(t) || decimalType(t) || t === 'boolean';
  }

  function numberOf(v, text) {
    if (/^(true|yes)$/i.test(text)) return 1;
    if (/^(false|no)$/i.test(text)) return 0;
    const n = Number(text);
    return isFinite(n) ? n : null;
  }

  function plot(v, points) {
    const w = 260, h = 54, pad = 4;
    const s = svg('svg', { class: 'plot', viewBox: '0 0 ' + w + ' ' + h, role: 'img' });
    const pts = points.map((p) => ({ t: p.t, n: numberOf(v, p.v) })).filter((p) => p.n !== null);
    if (!pts.length) return s;
    let lo = Math.min(...pts.map((p) => p.n)), hi = Math.max(...pts.map((p) => p.n));
    if (v.range && v.range.minimum !== '' && isFinite(Number(v.range.minimum))) lo = Math.min(lo, Number(v.range.minimum));
    if (v.range && v.range.maximum !== '' && isFinite(Number(v.range.maximum))) hi = Math.max(hi, Number(v.range.maximum));
    if (hi === lo) { hi += 1; lo -= String(v.data_type).toLowerCase() === 'boolean' ? 0 : 1; }
    const t0 = pts[0].t, t1 = Math.max(Date.now(), pts[pts.length - 1].t + 1);
    const x = (t) => pad + 20 + (w - 2 * pad - 20) * (t - t0) / Math.max(1, t1 - t0);
    const y = (n) => h - pad - (h - 2 * pad) * (n - lo) / (hi - lo);
    const coords = [];
    pts.forEach((p, i) => {
      if (i > 0) coords.push(x(p.t) + ',' + y(pts[i - 1].n));  // a step: held until it changed
      coords.push(x(p.t) + ',' + y(p.n));
    });
    coords.push(x(t1) + ',' + y(pts[pts.length - 1].n));
    s.append(svg('polyline', { points: coords.join(' ') }));
    const top = svg('text', { x: 2, y: 10 }); top.textContent = String(hi);
    const bottom = svg('text', { x: 2, y: h - 3 }); bottom.textContent = String(lo);
    s.append(top, bottom);
    return s;
  }

  function renderVariables(dev, s) {
    const body = el('tbody');
    for (const v of s.state_variables) {
      const k = historyKey(dev.udn, s.service_id, v.name);
      const points = state.history.get(k) || [];
      const valueCell = el('td', { class: 'mono', dataset: { role: 'value' },
        text: v.value !== undefined ? v.value : '' });
      const when = el('div', { class: 'muted', dataset: { role: 'when' },
        text: v.value_time ? v.value_source + ' ' + timeOfDay(v.value_time) : (v.send_events ? 'evented' : '') });
      valueCell.append(when);
      const query = el('button', { type: 'button', text: 'Query' });
      query.addEventListener('click', async () => {
        query.disabled = true;
        const r = await api('api/query', { udn: dev.udn, service_id: s.service_id, variable: v.name });
        query.disabled = false;
        valueCell.firstChild && (valueCell.firstChild.nodeType === 3) && valueCell.removeChild(valueCell.firstChild);
        if (r.ok) {
          valueCell.insertBefore(document.createTextNode(r.value), when);
          when.textContent = 'query ' + timeOfDay(r.time);
        } else {
          when.textContent = r.message;
        }
      });
      const plotCell = el('td', { class: 'hide-narrow', dataset: { role: 'plot' } });
      if (isNumeric(v) && points.length) plotCell.append(plot(v, points));
      body.append(el('tr', { dataset: { variable: v.name } },
        el('td', { class: 'mono', text: v.name }),
        el('td', { class: 'muted', text: v.values }),
        valueCell, plotCell, el('td', null, query)));
    }
    return el('div', { class: 'scroll' }, el('table', { class: 'variables' },
      el('thead', null, el('tr', null, el('th', { text: 'Variable' }), el('th', { text: 'Type' }),
        el('th', { text: 'Value' }), el('th', { class: 'hide-narrow', text: 'Over time' }), el('th'))),
      body));
  }

  // A live event on the device page: the log, the values and the plots,
  // without redrawing the forms (which may hold what the user typed).
  function updateDeviceLive(e) {
    const log = document.getElementById('device-log');
    if (log) {
      const body = log.querySelector('tbody');
      const empty = log.parentNode.querySelector('.empty');
      if (empty) empty.parentNode.removeChild(empty);
      for (const row of logRows(e).reverse()) body.insertBefore(row, body.firstChild);
    }
    const card = [...document.querySelectorAll('.service')].find((c) =>
      c.dataset.udn === e.udn && c.dataset.service === e.service_id);
    if (!card || !state.device) return;
    const s = findService(state.device.device, e.udn, e.service_id);
    for (const [name, value] of e.variables) {
      const row = [...card.querySelectorAll('tr[data-variable]')].find((r) => r.dataset.variable === name);
      if (!row) continue;
      const cell = row.querySelector('[data-role=value]');
      const when = cell.querySelector('[data-role=when]');
      if (cell.firstChild && cell.firstChild.nodeType === 3) cell.removeChild(cell.firstChild);
      cell.insertBefore(document.createTextNode(value), when);
      when.textContent = 'event ' + timeOfDay(e.time);
      const v = s && s.state_variables ? s.state_variables.find((x) => x.name === name) : null;
      if (v) {
        v.value = value;
        const plotCell = row.querySelector('[data-role=plot]');
        clear(plotCell);
        if (isNumeric(v)) plotCell.append(plot(v, state.history.get(historyKey(e.udn, e.service_id, name)) || []));
      }
    }
  }

  function findService(dev, udn, id) {
    if (dev.udn === udn) return dev.services.find((s) => s.service_id === id) || null;
    for (const e of dev.devices) {
      const f = findService(e, udn, id);
      if (f) return f;
    }
    return null;
  }

  // ---- Event log ---------------------------------------------------------

  function deviceName(udn) {
    for (const r of state.devices.roots)
      for (const d of r.devices) if (d.udn === udn) return d.friendly_name || udn;
    return udn;
  }

  function logRows(e) {
    const vars = e.variables.length ? e.variables : [['(no variables)', '']];
    return vars.map(([name, value]) => el('tr', { dataset: { seq: e.seq, variable: name } },
      el('td', { class: 'mono', text: timeOfDay(e.time) }),
      el('td', { class: 'hide-narrow', text: deviceName(e.udn) + ' · ' + shortId(e.service_id) }),
      el('td', { class: 'mono', text: String(e.seq) }),
      el('td', { class: 'mono', text: name }),
      el('td', { class: 'mono', text: value })));
  }

  function renderLog(events, id) {
    const body = el('tbody');
    for (let i = events.length - 1; i >= 0 && body.childNodes.length < 500; --i)
      for (const row of logRows(events[i])) body.append(row);
    const table = el('table', { class: 'log', id },
      el('thead', null, el('tr', null, el('th', { text: 'Time' }), el('th', { class: 'hide-narrow', text: 'Service' }),
        el('th', { text: 'SEQ' }), el('th', { text: 'Variable' }), el('th', { text: 'Value' }))),
      body);
    const box = el('div', { class: 'card scroll' }, table);
    if (!events.length) box.append(el('p', { class: 'empty', text: 'No events yet: subscribe to a service.' }));
    return box;
  }

  function renderEvents() {
    main.append(el('h1', { text: 'Events' }));
    main.append(el('p', { class: 'muted', text: 'Newest first, from every subscription.' }));
    main.append(renderLog(state.events, 'event-log'));
  }

  // ---- Start -------------------------------------------------------------

  document.getElementById('search').addEventListener('click', () => api('api/search', {}));
  render();
  connect();
})();
