// korvane web: the checks of an action's argument values, made in the page
// before anything is sent, with the rules and the messages of "korvane call"
// (the C++ layer's one rule set, cpp/include/korvane/values.hpp; the tool
// checks again on the server, and a test holds the two to the same
// messages case by case).  Every data type the tool knows is checked here;
// a type it does not know is left unchecked, as the tool leaves it, but for
// the allowed list.
'use strict';

(function () {
  // name: [signed, smallest, largest]
  const kIntegers = {
    ui1: [false, 0n, 255n], ui2: [false, 0n, 65535n], ui4: [false, 0n, 4294967295n],
    ui8: [false, 0n, 18446744073709551615n], i1: [true, -128n, 127n],
    i2: [true, -32768n, 32767n], i4: [true, -2147483648n, 2147483647n],
    i8: [true, -9223372036854775808n, 9223372036854775807n],
    int: [true, -9223372036854775808n, 9223372036854775807n],
  };
  const kDecimals = ['r4', 'r8', 'number', 'float', 'fixed.14.4'];
  const kMaxMagnitude = 18446744073709551615n;  // 64 bits
  const kFloatMax = 3.4028234663852886e38;       // the largest r4

  // The text up to a NUL, letters A-Z made small (the tool compares type
  // names and booleans as C texts, ignoring ASCII letter case).
  function asciiLower(text) {
    const s = String(text);
    const nul = s.indexOf('\0');
    return (nul < 0 ? s : s.slice(0, nul)).replace(/[A-Z]/g, (c) => c.toLowerCase());
  }
  // White space around a value (space, tab, CR, LF) is ignored.
  function trim(text) { return String(text).replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, ''); }

  // The name of an integer or decimal type (small letters), else null.
  function integerType(type) {
    const t = asciiLower(type || '');
    return Object.prototype.hasOwnProperty.call(kIntegers, t) ? t : null;
  }
  function decimalType(type) {
    const t = asciiLower(type || '');
    return kDecimals.includes(t) ? t : null;
  }

  // An optional sign and decimal digits: { value (a BigInt, -0 as 0),
  // negative, tooLarge (beyond 64 bits of magnitude) }, or null.
  function readWhole(text) {
    const m = /^([+-]?)([0-9]+)$/.exec(text);
    if (!m) return null;
    const magnitude = BigInt(m[2]);
    const negative = m[1] === '-' && magnitude !== 0n;
    return { value: negative ? -magnitude : magnitude, negative,
      tooLarge: magnitude > kMaxMagnitude };
  }
  // A range bound as a whole number (null when absent, not one, or beyond
  // 64 bits), or as a decimal number.
  function wholeBound(text) {
    if (text === undefined || text === null) return null;
    const w = readWhole(trim(text));
    return w && !w.tooLarge ? w.value : null;
  }
  function decimalBound(text) {
    if (text === undefined || text === null) return null;
    const t = trim(text);
    return decimalForm(t) ? Number(t) : null;
  }

  // Sign, digits, an optional fraction, an optional exponent: { whole,
  // frac (digit counts), exponent }, or null.
  function decimalForm(text) {
    const m = /^[+-]?([0-9]*)(?:\.([0-9]*))?(?:[eE][+-]?([0-9]+))?$/.exec(text);
    if (!m || m[1].length + (m[2] || '').length === 0) return null;
    return { whole: m[1].length, frac: (m[2] || '').length, exponent: m[3] !== undefined };
  }

  // The allowedValueRange's bounds as the tool shows them: "0 to 100",
  // "at least 5 step 5".
  function rangeText(r) {
    const lo = (r && r.minimum) || '', hi = (r && r.maximum) || '', step = (r && r.step) || '';
    let text = '';
    if (lo && hi) text = lo + ' to ' + hi;
    else if (lo) text = 'at least ' + lo;
    else if (hi) text = 'at most ' + hi;
    if (step && step !== '1') text += (text ? ' step ' : 'step ') + step;
    return text;
  }

  function joinAllowed(values) {
    const shown = values.slice(0, 12).join(', ');
    return values.length > 12 ? shown + ', ... (' + values.length + ' values)' : shown;
  }

  function integerProblem(r, name, text) {
    const [signed, min, max] = kIntegers[name];
    const limits = min + ' to ' + max;
    const w = readWhole(text);
    if (w === null || (w.negative && !signed))
      return 'is not a ' + name + ' (a whole number from ' + limits + ')';
    if (w.tooLarge || w.value < min || w.value > max)
      return 'is out of range for ' + name + ' (' + limits + ')';
    if (!r) return '';
    const lo = wholeBound(r.minimum), hi = wholeBound(r.maximum);
    if ((lo !== null && w.value < lo) || (hi !== null && w.value > hi))
      return 'is out of range (' + rangeText(r) + ')';
    const step = wholeBound(r.step);
    if (step !== null && step > 1n) {
      const base = lo !== null ? lo : 0n;
      // The distance in 64 bits, as the tool computes it.
      const distance = BigInt.asUintN(64, w.value > base ? w.value - base : base - w.value);
      if (distance % step !== 0n)
        return 'is not in steps of ' + trim(r.step) +
            (lo !== null ? ' from ' + trim(r.minimum) : '') + ' (' + rangeText(r) + ')';
    }
    return '';
  }

  function decimalProblem(r, type, text) {
    const fixed = asciiLower(type) === 'fixed.14.4';
    const f = decimalForm(text);
    if (f === null || (fixed && f.exponent))
      return 'is not a ' + type +
          (fixed ? ' (a decimal number, at most 14.4 digits)' : ' (a decimal number)');
    if (fixed && (f.whole > 14 || f.frac > 4))
      return 'is not a fixed.14.4 (at most 14 digits before the point and 4 after)';
    const d = Number(text);
    if (!isFinite(d) || (asciiLower(type) === 'r4' && Math.abs(d) > kFloatMax))
      return 'is out of range for ' + type;
    if (!r) return '';
    const lo = decimalBound(r.minimum), hi = decimalBound(r.maximum);
    if ((lo !== null && d < lo) || (hi !== null && d > hi))
      return 'is out of range (' + rangeText(r) + ')';
    return '';
  }

  function twoDigits(s, at, max) {
    const t = s.slice(at, at + 2);
    return /^[0-9]{2}$/.test(t) && Number(t) <= max ? Number(t) : null;
  }
  // YYYY-MM-DD at the start of s: its end, or -1.
  function readDate(s) {
    if (s.length < 10 || !/^[0-9]{4}$/.test(s.slice(0, 4)) || s[4] !== '-' || s[7] !== '-')
      return -1;
    const month = twoDigits(s, 5, 12), day = twoDigits(s, 8, 31);
    if (month === null || day === null || month < 1 || day < 1) return -1;
    const days = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
    return day > days[month - 1] ? -1 : 10;
  }
  // HH:MM:SS[.fraction] at at: its end, or -1.
  function readTime(s, at) {
    if (twoDigits(s, at, 24) === null || at + 8 > s.length || s[at + 2] !== ':' ||
        s[at + 5] !== ':')
      return -1;
    if (twoDigits(s, at + 3, 59) === null || twoDigits(s, at + 6, 60) === null) return -1;
    let i = at + 8;
    if (s[i] === '.') {
      const start = ++i;
      while (i < s.length && s[i] >= '0' && s[i] <= '9') ++i;
      if (i === start) return -1;
    }
    return i;
  }
  // Nothing, Z, or +HH:MM / -HH:MM from at to the end of s.
  function isZone(s, at) {
    if (at === s.length) return true;
    if (s.length === at + 1 && s[at] === 'Z') return true;
    return s.length === at + 6 && (s[at] === '+' || s[at] === '-') &&
        twoDigits(s, at + 1, 23) !== null && s[at + 3] === ':' && twoDigits(s, at + 4, 59) !== null;
  }
  function dateTimeForm(s, withTime, withZone) {
    let end = readDate(s);
    if (end < 0) return false;
    if (end === s.length) return true;
    if (!withTime || s[end] !== 'T') return false;
    end = readTime(s, end + 1);
    if (end < 0) return false;
    return withZone ? isZone(s, end) : end === s.length;
  }
  function timeForm(s, withZone) {
    const end = readTime(s, 0);
    if (end < 0) return false;
    return withZone ? isZone(s, end) : end === s.length;
  }

  // True when the text can be sent as UTF-8 (no lone surrogate).
  function wellFormed(text) {
    return !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(text);
  }

  function base64Form(s) {
    const compact = s.replace(/[ \t\r\n]/g, '');
    return compact.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(compact);
  }
  function uriForm(s) {
    const colon = s.indexOf(':');
    if (colon <= 0 || !/^[A-Za-z][A-Za-z0-9+.-]*$/.test(s.slice(0, colon))) return false;
    return !/[\x00-\x20\x7f]/.test(s);
  }
  function uuidForm(s) {
    return /^[0-9A-Fa-f-]*$/.test(s) && s.replace(/-/g, '').length === 32;
  }

  // Why text is not of the type (the range and list aside), or ''.
  function formProblem(v, value) {
    const type = String(v.data_type || '');
    const r = v.range || null;
    const it = integerType(type);
    if (it) return integerProblem(r, it, trim(value));
    if (decimalType(type)) return decimalProblem(r, type, trim(value));
    const text = trim(value);
    switch (asciiLower(type)) {
      case 'boolean':
        return ['0', '1', 'true', 'false', 'yes', 'no'].includes(asciiLower(text)) ? '' :
          'is not a boolean (0, 1, true, false, yes or no)';
      case 'char':
        return [...value].length === 1 && wellFormed(value) ? '' :
          'is not a char (exactly one character)';
      case 'string':
        return wellFormed(value) ? '' : 'is not valid UTF-8 text';
      case 'date':
        return dateTimeForm(text, false, false) ? '' : 'is not a date (YYYY-MM-DD)';
      case 'datetime':
        return dateTimeForm(text, true, false) ? '' :
          'is not a dateTime (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)';
      case 'datetime.tz':
        return dateTimeForm(text, true, true) ? '' :
          'is not a dateTime.tz (YYYY-MM-DDTHH:MM:SS, optionally with Z or +HH:MM)';
      case 'time':
        return timeForm(text, false) ? '' : 'is not a time (HH:MM:SS)';
      case 'time.tz':
        return timeForm(text, true) ? '' :
          'is not a time.tz (HH:MM:SS, optionally with Z or +HH:MM)';
      case 'bin.base64':
        return base64Form(value) ? '' : 'is not bin.base64 (base64 text)';
      case 'bin.hex':
        return /^(?:[0-9A-Fa-f]{2})*$/.test(text) ? '' :
          'is not bin.hex (an even number of hexadecimal digits)';
      case 'uri':
        return uriForm(text) ? '' : 'is not a uri (scheme:...)';
      case 'uuid':
        return uuidForm(text) ? '' : 'is not a uuid (32 hexadecimal digits)';
      default:
        return '';  // a type the tool does not check
    }
  }

  // Why value does not fit the variable (a phrase that follows the value,
  // as the tool words it), or '': the data type, then the allowed range
  // (integers also its step), then the allowed list (exact texts).
  function checkValue(v, value) {
    const text = String(value);
    const why = formProblem(v, text);
    if (why) return why;
    if (v.allowed_values && v.allowed_values.length && !v.allowed_values.includes(text))
      return 'is not an allowed value (' + joinAllowed(v.allowed_values) + ')';
    return '';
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

  globalThis.KorvaneChecks = { checkValue, printable, integerType, decimalType };
})();
