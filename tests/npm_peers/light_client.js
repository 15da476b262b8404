// The npm control points node-ssdp and upnp-device-client against a
// BinaryLight, run with node inside the test's private network namespace
// (NODE_PATH names the node_modules that install.sh made).
//
// It searches with node-ssdp for the device type given as the only
// argument, reads the description the answer points to, switches the light
// on and then asks for its status with two calls in a row, subscribes to
// SwitchPower, sees its subscription renewed and ends it.  One line per
// step on standard output:
//
//   found LOCATION           the search answer
//   SetTarget ok             the first call answered
//   GetStatus RESULT         the second call's ResultStatus
//   subscribed               the SUBSCRIBE was granted
//   renewed STATUS           the renewal's answer status
//   unsubscribed             the UNSUBSCRIBE ended it
//   request METHOD PATH reused=BOOL close=BOOL
//                            every HTTP exchange: whether Node sent it on a
//                            kept connection, whether the answer said
//                            "Connection: close"
//   done                     everything happened
//
// "FAIL ..." with exit status 1 when a step fails, "timeout ..." with exit
// status 2 when one does not happen within the bound.
'use strict';

const os = require('os');

// node-ssdp and upnp-device-client use only interfaces that are not
// internal: in a namespace that has only the loopback interface, present it
// as an ordinary one.
const networkInterfaces = os.networkInterfaces;
os.networkInterfaces = function () {
  const all = networkInterfaces.call(os);
  for (const name of Object.keys(all)) {
    all[name] = all[name].map((i) => Object.assign({}, i, { internal: false }));
  }
  return all;
};

// upnp-device-client renews 30 seconds before expiry and never sooner than
// 30 seconds after: timers are shortened so the renewal comes within a
// second.
const realSetTimeout = global.setTimeout;
global.setTimeout = function (fn, ms, ...args) {
  return realSetTimeout(fn, Math.min(ms, 1000), ...args);
};

const http = require('http');
function watched(send) {
  return function (options, callback) {
    const req = send.call(http, options, (res) => {
      const close = /close/i.test(res.headers.connection || '');
      const path = typeof options === 'string' ? new URL(options).pathname : options.path;
      say('request', options.method || 'GET', path, 'reused=' + req.reusedSocket,
          'close=' + close);
      if (callback) callback(res);
    });
    return req;
  };
}
http.request = watched(http.request);
http.get = watched(http.get);

const SSDP = require('node-ssdp').Client;
const DeviceClient = require('upnp-device-client');

const BOUND_MS = 30000;
const SERVICE_ID = 'urn:upnp-org:serviceId:SwitchPower';

function say(...words) {
  process.stdout.write(words.join(' ') + '\n');
}

function fail(what) {
  say('FAIL', what);
  process.exit(1);
}

const deadline = realSetTimeout(() => {
  say('timeout', step);
  process.exit(2);
}, BOUND_MS);
let step = 'search';

const ssdp = new SSDP({ sourcePort: 0 });
let found = false;
ssdp.on('response', (headers) => {
  if (found || !headers.LOCATION) return;
  found = true;
  say('found', headers.LOCATION);
  ssdp.stop();
  control(headers.LOCATION);
});
// Searches go out on the loopback interface, the namespace's only one
// (node-ssdp leaves the choice to the routing table, which has no route for
// the group).
ssdp.start(() => {
  for (const socket of Object.values(ssdp.sockets)) socket.setMulticastInterface('127.0.0.1');
  ssdp.search(process.argv[2]);
});
// A search answer lost on a loaded machine: search again.
const again = setInterval(() => {
  if (!found) ssdp.search(process.argv[2]);
}, 2000);

function control(location) {
  clearInterval(again);
  const client = new DeviceClient(location);
  client.on('error', (err) => fail(step + ': ' + err.message));
  step = 'SetTarget';
  client.callAction(SERVICE_ID, 'SetTarget', { newTargetValue: 1 }, (err) => {
    if (err) fail('SetTarget: ' + err.message);
    say('SetTarget ok');
    step = 'GetStatus';
    client.callAction(SERVICE_ID, 'GetStatus', {}, (err2, result) => {
      if (err2) fail('GetStatus: ' + err2.message);
      say('GetStatus', result.ResultStatus);
      subscribe(client);
    });
  });
}

function subscribe(client) {
  step = 'subscribe';
  const listener = () => {};
  // The renewal is the second SUBSCRIBE: its answer tells that the first
  // one's connection was not reused in vain.
  let subscribes = 0;
  const watch = http.request;
  http.request = function (options, callback) {
    const method = options.method || 'GET';
    return watch.call(http, options, (res) => {
      if (method === 'SUBSCRIBE') {
        subscribes += 1;
        if (subscribes === 1) {
          say('subscribed');
          step = 'renewal';
        } else if (subscribes === 2) {
          say('renewed', res.statusCode);
          step = 'unsubscribe';
          realSetTimeout(() => client.unsubscribe(SERVICE_ID, listener), 0);
        }
      } else if (method === 'UNSUBSCRIBE') {
        say('unsubscribed');
        res.resume();
        res.on('end', () => {
          say('done');
          clearTimeout(deadline);
          process.exit(0);
        });
      }
      if (callback) callback(res);
    });
  };
  client.subscribe(SERVICE_ID, listener);
}
