'use strict';

// The package's settings, as the loader reads them, and the warnings about them. No setting changes a
// result, so none may keep the module from loading: a value that means nothing is reported once,
// with a coded process warning that names the variable, the value and what is used instead, and the
// default applies. The add-on's own settings (threads, kernels) are read by the add-on, which hands
// its warnings over in its load report (loader/report.js); the loader shows them the same way.
//
// Deno without --allow-env denies the environment: reading it would throw, or prompt on a terminal.
// The loader then reads nothing, and says so once.

// Required when there is a warning to give: the loader's every start pays for what it requires.
const warnOnce = (code, message) => require('./warn.js').warnOnce(code, message);

const SETTING_WARNING = 'VALIDATOR_SHUFFLE_SETTING';
const ENV_DENIED_WARNING = 'VALIDATOR_SHUFFLE_ENV_DENIED';

// Every variable the package reads, here or in the add-on.
const SETTINGS = [
  'VALIDATOR_SHUFFLE_FORCE_WASM',
  'VALIDATOR_SHUFFLE_NATIVE_PATH',
  'VALIDATOR_SHUFFLE_WASM_SIMD',
  'VALIDATOR_SHUFFLE_THREADS',
  'VALIDATOR_SHUFFLE_SHA256',
  'VALIDATOR_SHUFFLE_WALK',
];

const denied = new Set();

function denoDenies(name) {
  const permissions = globalThis.Deno?.permissions;
  if (!permissions || typeof permissions.querySync !== 'function') return false;
  try {
    return permissions.querySync({ name: 'env', variable: name }).state !== 'granted';
  } catch {
    return false;
  }
}

// The variable's value, or undefined when it is unset or the runtime will not say.
function read(name) {
  if (denoDenies(name)) {
    denied.add(name);
    return undefined;
  }
  try {
    return process.env[name];
  } catch {
    denied.add(name);
    return undefined;
  }
}

// '1', '0', or undefined when unset or empty; any other value is reported and taken as unset.
// `meanings` says what 1 and 0 do, for the warning.
function flag(name, meanings) {
  const value = read(name);
  if (value === '0' || value === '1') return value;
  if (value !== undefined && value !== '') {
    warnOnce(
      SETTING_WARNING,
      `${name}=${value} is neither 1 (${meanings[1]}) nor 0 (${meanings[0]}); the default is used instead, as if it were unset`,
    );
  }
  return undefined;
}

// The add-on's warnings about its own settings, as its load report lists them.
function warnAll(messages) {
  for (const message of messages || []) warnOnce(SETTING_WARNING, String(message));
}

// After a load: the variables this runtime would not let the loader read, if any.
function warnDenied() {
  if (denied.size === 0) return;
  const names = [...denied].join(', ');
  warnOnce(
    ENV_DENIED_WARNING,
    `validator-shuffle could not read ${names}: Deno runs this process without --allow-env, so it takes ` +
      'them as unset and the defaults apply. To use them (and silence this warning), ' +
      `run Deno with --allow-env, or at least --allow-env=${SETTINGS.join(',')}.`,
  );
}

module.exports = { ENV_DENIED_WARNING, SETTING_WARNING, SETTINGS, flag, read, warnAll, warnDenied };
