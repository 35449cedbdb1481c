// A scripted stand-in for the desktop host's script bridge (window.__QV_HOST__).
// Plain script without imports: Vitest loads it as a module for its side effect,
// Playwright adds it as an init script. It records every invoke, answers from a
// table (a desktop main window by default) and delivers events to listeners.
//
//   installQvFakeHost({ label, answers: { command: spec | [spec, ...] }, windowsUserAgent })
//   spec: { resolve: value, delayMs? } | { reject: value, delayMs? } | { hang: true }
//   A list of specs answers successive calls in turn; its last entry repeats.
//   hub: { members: [{ id, displayName, role, pin }], idleMs } plays the hub's session: staff
//   directory, PIN sign-in, sign-out, status and the session watcher's two commands answer from
//   one session (explicit answers still win).
//   Controller: window.__QV_FAKE_HOST__ with calls, setAnswer, emit, listeners, endSession.
(function (global) {
  'use strict';

  var WINDOWS_USER_AGENT =
    'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0';

  function defaultAnswers(label) {
    return {
      desktop_work_window_context: { resolve: { label: label, available: true, exitFrozen: false } },
      hub_privacy: { resolve: { available: false, mode: 'not_applicable', protected: false } },
      app_build_info: { resolve: { channel: 'stable', platform: 'windows', version: '0.3.34' } },
      desktop_storage_status: {
        resolve: {
          available: true,
          mode: 'pc',
          ready: true,
          code: null,
          path: 'C:\\Users\\staff\\AppData\\Local\\quorvane',
          workspaceId: null,
          protection: 'not_verified',
          migrationError: null,
          restartRequired: false,
          sourcePreserved: false,
          pendingMigration: false,
        },
      },
      hub_status: { resolve: { paired: true, authenticated: false, networkConnected: true } },
      hub_recovery_boot: { reject: { code: 'ARCHIVE_RECOVERY_NOT_READY', message: '복구 실행 정보가 없습니다.' } },
    };
  }

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function installQvFakeHost(options) {
    options = options || {};
    var target = options.target || global;
    var label = options.label || 'main';
    var answers = defaultAnswers(label);
    // A played hub answers the status itself unless the test gives an answer.
    if (options.hub) delete answers.hub_status;
    var given = options.answers || {};
    Object.keys(given).forEach(function (command) {
      answers[command] = clone(given[command]);
    });
    var calls = [];
    var callbacks = {};
    var nextCallbackId = 1;
    var listeners = [];
    var nextEventId = 1;

    if (options.windowsUserAgent !== false && target.navigator) {
      try {
        Object.defineProperty(target.navigator, 'userAgent', {
          configurable: true,
          get: function () {
            return WINDOWS_USER_AGENT;
          },
        });
      } catch (error) {
        // Keep the page's own agent when it cannot be replaced.
      }
    }

    // Without answers of their own, the session watcher's two commands report the
    // session that the hub_status answer describes (its next answer, not consumed).
    function derivedSessionSpec() {
      var status = answers.hub_status;
      if (Array.isArray(status)) status = status[0];
      var value = status && status.resolve;
      if (!value || value.authenticated !== true) {
        return { resolve: { state: 'closed', authenticated: false, actor: null, idleDeadline: null, generation: 1 } };
      }
      return {
        resolve: {
          state: 'active',
          authenticated: true,
          generation: 1,
          actor: {
            staffId: value.actorId,
            displayName: value.actorDisplayName,
            role: value.actorRole,
            storeId: value.storeId,
            employmentState: 'active',
          },
          idleDeadline: new Date(Date.now() + 600000).toISOString(),
          activeApps: [],
          appId: null,
          appState: null,
        },
      };
    }

    var hub = options.hub ? createHub(options.hub) : null;

    function nextSpec(command) {
      if (!answers[command] && (command === 'desktop_addon_status' || command === 'desktop_suite_activity')) {
        return derivedSessionSpec();
      }
      var spec = answers[command];
      if (Array.isArray(spec)) spec = spec.length > 1 ? spec.shift() : spec[0];
      return spec;
    }

    function createHub(config) {
      var state = { session: null, generation: 1, lastActorId: null, grant: 0 };
      var idleMs = config.idleMs || 600000;
      function member(id) {
        return (config.members || []).filter(function (entry) {
          return entry.id === id;
        })[0];
      }
      function live() {
        if (state.session && Date.now() >= state.session.deadline) end();
        return state.session;
      }
      function end() {
        if (!state.session) return;
        state.session = null;
        state.generation++;
      }
      function view() {
        var current = live();
        var base = {
          paired: true,
          networkConnected: true,
          realmId: 'demo-00000000000000aa',
          deviceId: 'device-1',
          generation: state.generation,
          lastActorId: state.lastActorId,
        };
        if (!current) {
          return Object.assign(base, {
            authenticated: false,
            state: 'closed',
            actor: null,
            idleDeadline: null,
            storeId: 'STORE-DEFAULT',
          });
        }
        var m = member(current.staffId);
        return Object.assign(base, {
          authenticated: true,
          state: 'active',
          actorId: m.id,
          actorRole: m.role,
          actorDisplayName: m.displayName,
          storeId: 'STORE-DEFAULT',
          authorizationSource: 'paired-native-pin',
          attributionAuthGrantId: 'grant-' + current.grant,
          expiresAt: new Date(Date.now() + 8 * 3600000).toISOString(),
          idleDeadline: new Date(current.deadline).toISOString(),
          actor: {
            staffId: m.id,
            displayName: m.displayName,
            role: m.role,
            storeId: 'STORE-DEFAULT',
            employmentState: 'active',
          },
        });
      }
      return {
        endSession: end,
        answers: function (command, args) {
          switch (command) {
            case 'hub_status':
            case 'desktop_addon_status':
              return { resolve: view() };
            case 'desktop_suite_activity':
              if (live()) state.session.deadline = Date.now() + idleMs;
              return { resolve: view() };
            case 'hub_staff_directory':
              return {
                resolve: {
                  realmId: 'demo-00000000000000aa',
                  deviceId: 'device-1',
                  cached: false,
                  staffMembers: (config.members || []).map(function (m) {
                    return {
                      id: m.id,
                      displayName: m.displayName,
                      role: m.role,
                      storeId: 'STORE-DEFAULT',
                      employmentState: 'active',
                    };
                  }),
                },
              };
            case 'hub_authenticate': {
              var m = member(args.staffId);
              if (!m || m.pin !== args.pin)
                return { reject: { code: 'INVALID_PIN', message: 'INVALID_PIN', status: 401 } };
              state.grant++;
              state.generation++;
              state.lastActorId = m.id;
              state.session = { staffId: m.id, grant: state.grant, deadline: Date.now() + idleMs };
              return { resolve: Object.assign(view(), { ok: true }) };
            }
            case 'hub_logout':
              end();
              return { resolve: Object.assign(view(), { ok: true }) };
            default:
              return null;
          }
        },
      };
    }

    function settle(spec, command) {
      if (!spec) return Promise.reject('Command ' + command + ' not found');
      if (spec.hang) return new Promise(function () {});
      var outcome = function () {
        return Object.prototype.hasOwnProperty.call(spec, 'reject')
          ? Promise.reject(clone(spec.reject))
          : Promise.resolve(spec.resolve === undefined ? null : clone(spec.resolve));
      };
      if (!spec.delayMs) return outcome();
      return new Promise(function (resolve) {
        target.setTimeout(resolve, spec.delayMs);
      }).then(outcome);
    }

    function coreCommand(command, args) {
      if (command === 'plugin:event|listen') {
        var eventId = nextEventId++;
        listeners.push({ event: args.event, eventId: eventId, callbackId: args.handler });
        return Promise.resolve(eventId);
      }
      if (command === 'plugin:event|unlisten') {
        listeners = listeners.filter(function (entry) {
          return !(entry.event === args.event && entry.eventId === args.eventId);
        });
        return Promise.resolve(null);
      }
      return Promise.reject('Command ' + command + ' not allowed');
    }

    var bridge = Object.freeze({
      label: label,
      platform: 'windows',
      invoke: function (command, args) {
        calls.push({ command: command, args: clone(args === undefined ? {} : args) });
        if (typeof command === 'string' && command.indexOf('plugin:') === 0) return coreCommand(command, args || {});
        var played = hub && !answers[command] ? hub.answers(command, args || {}) : null;
        return settle(played || nextSpec(command), command);
      },
      registerCallback: function (fn) {
        var id = nextCallbackId++;
        callbacks[id] = fn;
        return id;
      },
      unregisterCallback: function (id) {
        delete callbacks[id];
      },
    });

    Object.defineProperty(target, '__QV_HOST__', {
      value: bridge,
      configurable: true,
      enumerable: false,
      writable: false,
    });

    var controller = {
      calls: calls,
      commands: function () {
        return calls.map(function (call) {
          return call.command;
        });
      },
      setAnswer: function (command, spec) {
        answers[command] = clone(spec);
      },
      emit: function (event, payload) {
        var delivered = 0;
        listeners.forEach(function (entry) {
          var fn = callbacks[entry.callbackId];
          if (entry.event === event && typeof fn === 'function') {
            fn({ event: event, id: entry.eventId, payload: clone(payload) });
            delivered++;
          }
        });
        return delivered;
      },
      listeners: function () {
        return listeners.slice();
      },
      callbackCount: function () {
        return Object.keys(callbacks).length;
      },
      endSession: function () {
        if (hub) hub.endSession();
      },
    };
    Object.defineProperty(target, '__QV_FAKE_HOST__', { value: controller, configurable: true, writable: true });
    return controller;
  }

  global.installQvFakeHost = installQvFakeHost;
})(typeof window !== 'undefined' ? window : globalThis);
