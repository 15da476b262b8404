// korvane web: the checks of an action's argument values, made in the page
// before anything is sent, with the rules and the messages of "korvane call"
// (tools/korvane/value_check.cc; the tool checks again on the server, and a
// test holds the two to the same messages).  The dates, times, binary
// types, uri and uuid are left to the tool's check on the server.
'use strict';

(function () {
  const kIntegers = {
    ui1: [false, '0', '255'], ui2: [false, '0', '65535'], ui4: [false, '0', '4294967295'],
    ui8: [false, '0', '18446744073709551615'], i1: [true, '-128', '127'],
    i2: [true, '-32768', '32767'], i4: [true, '-2147483648', '2147483647'],
    i8: [true, '-9223372036854775808', '9223372036854775807'],
    int: [true, '-9223372036854775808', '9223372036854775807'],
  };
  const kDecimals = ['r4', 'r8', 'number', 'float', 'fixed.14.4'];

  function integerType(type) {
    const t = String(type || '').toLowerCase();
    return Object.prototype.hasOwnProperty.call(kIntegers, t) ? t : null;
  }
  function decimalType(type) {
    const t = String(type || '').toLowerCase();
    return kDecimals.includes(t) ? t : null;
  }
  function parseInteger(s, allowSign) {
    if (!(allowSign ? /^[+-]?[0-9]+$/ : /^[0-9]+$/).test(s)) return null;
    if (s.replace(/^[+-]/, '').length > 25) return null;
    return BigInt(s.replace(/^\+/, ''));
  }

  // Turns control characters into visible escapes, as the tool prints them.
  function printable(text) {
    let out = '';
    for (const ch of String(text)) {
      const c = ch.codePointAt(0);
      if (ch === '\n') out += '\\n';
      else if (ch === '\t') out += '\\t';
      else if (ch === '\r') out += '\\r';
      else if (c < 0x20 || c === 0x7f) out += '\\x' + c.toString(16).padStart(2, '0');
      else out += ch;
    }
    return out;
  }

  function rangeText(r) {
    let text = '';
    if (r.minimum && r.maximum) text = r.minimum + ' to ' + r.maximum;
    else if (r.minimum) text = 'at least ' + r.minimum;
    else if (r.maximum) text = 'at most ' + r.maximum;
    if (r.step && r.step !== '1') text += (text ? ' step ' : 'step ') + r.step;
    return text;
  }

  function joinAllowed(values) {
    const shown = values.slice(0, 12).join(', ');
    return values.length > 12 ? shown + ', ... (' + values.length + ' values)' : shown;
  }

  // Why value does not fit the variable, or '' (or null: left to the
  // tool's own check on the server, for the types checked only there).
  function checkValue(v, value) {
    const type = v.data_type || '';
    const it = integerType(type);
    if (it) {
      const [signed, min, max] = kIntegers[it];
      const n = parseInteger(value, signed);
      if (n === null) return 'is not a ' + it + ' (a whole number from ' + min + ' to ' + max + ')';
      if (n < BigInt(min) || n > BigInt(max))
        return 'is out of range for ' + it + ' (' + min + ' to ' + max + ')';
    } else if (decimalType(type)) {
      const fixed = decimalType(type) === 'fixed.14.4';
      const m = /^[+-]?([0-9]*)(?:\.([0-9]*))?([eE][+-]?[0-9]+)?$/.exec(value);
      const ok = m && (m[1].length + (m[2] || '').length) > 0 && !(fixed && m[3]) &&
          isFinite(Number(value));
      if (!ok)
        return 'is not a ' + type +
            (fixed ? ' (a decimal number, at most 14.4 digits)' : ' (a decimal number)');
      if (fixed && (m[1].length > 14 || (m[2] || '').length > 4))
        return 'is not a fixed.14.4 (at most 14 digits before the point and 4 after)';
      if (type.toLowerCase() === 'r4' && Math.abs(Number(value)) > 3.40282347e38)
        return 'is out of range for r4';
    } else if (type.toLowerCase() === 'boolean') {
      if (!['0', '1', 'true', 'false', 'yes', 'no'].includes(value.toLowerCase()))
        return 'is not a boolean (0, 1, true, false, yes or no)';
    } else if (type.toLowerCase() === 'char') {
      if ([...value].length !== 1) return 'is not a char (exactly one character)';
    } else if (type.toLowerCase() !== 'string') {
      return null;  // dates, times, binary, uri, uuid: checked on the server
    }
    const r = v.range;
    if (r) {
      if (it) {
        const n = parseInteger(value, true);
        const min = parseInteger(r.minimum || '', true);
        const max = parseInteger(r.maximum || '', true);
        if ((min !== null && n < min) || (max !== null && n > max))
          return 'is out of range (' + rangeText(r) + ')';
        const step = parseInteger(r.step || '', false);
        if (min !== null && step !== null && step > 1n && (n - min) % step !== 0n)
          return 'is not in steps of ' + r.step + ' from ' + r.minimum + ' (' + rangeText(r) + ')';
      } else if (decimalType(type)) {
        const n = Number(value);
        const num = (t) => (t !== '' && t !== undefined && isFinite(Number(t)) ? Number(t) : null);
        const min = num(r.minimum), max = num(r.maximum);
        if ((min !== null && n < min) || (max !== null && n > max))
          return 'is out of range (' + rangeText(r) + ')';
      }
    }
    if (v.allowed_values && v.allowed_values.length && !v.allowed_values.includes(value))
      return 'is not an allowed value (' + joinAllowed(v.allowed_values) + ')';
    return '';
  }

  globalThis.KorvaneChecks = { checkValue, printable, integerType, decimalType };
})();
