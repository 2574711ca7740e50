/* npquarvex.js: one Promise API for bank pages over the embedded plug-in (where the browser still
 * loads it) and over the browser extension's window.npQuarvex (today's browsers).
 *
 *   var agent = npquarvex.agent(document.getElementById('npq'));   // the page's <object>, or none
 *   agent.SelectCertificate('', '', '', '').then(function () {
 *       return agent.SignMsgPKCS7(text, 'SHA-256', false);
 *   }).then(function (signature) { ... }, function (e) { e.code, e.message });
 *
 * Each method resolves to what the plug-in method returns, or rejects with an Error whose code is
 * the status (unsigned) and whose message is GetLastErrorDesc()'s text. agent() answers null when
 * neither is there. Written for old engines too: no arrow functions, classes or async. */
(function (global) {
    'use strict';
    var PLUGIN_TYPES = ['application/npQuarvex.Tolmera.x86', 'application/npQuarvex'];
    var METHODS = ['SelectCertificate', 'GetSignCertInfo', 'SignMsgPKCS7', 'GetLastErrorDesc'];
    var E_INVALIDARG = 0x80070057;

    // A loaded plug-in's object is callable; an <object> no plug-in took is an ordinary element.
    function isPlugin(element) {
        return !!element && typeof element === 'function';
    }

    function findPlugin(document) {
        var objects = document.getElementsByTagName('object');
        for (var i = 0; i < objects.length; i++) {
            if (PLUGIN_TYPES.indexOf(String(objects[i].getAttribute('type'))) >= 0 && isPlugin(objects[i]))
                return objects[i];
        }
        return null;
    }

    // GetLastErrorDesc ends with "(0x%08x)"; a refusal that set no status (a wrong argument count
    // or type) leaves the previous one, which may be success, so that case counts as a bad argument.
    function pluginError(plugin) {
        var text = String(plugin.GetLastErrorDesc());
        var match = /\(0x([0-9a-fA-F]{8})\)\s*$/.exec(text);
        var code = match ? parseInt(match[1], 16) : 0;
        var error = new Error(text);
        error.code = code || E_INVALIDARG;
        return error;
    }

    function overPlugin(plugin) {
        var agent = {kind: 'plugin'};
        METHODS.forEach(function (method) {
            agent[method] = function () {
                var args = Array.prototype.slice.call(arguments);
                return new Promise(function (resolve, reject) {
                    var value;
                    try {
                        value = plugin[method].apply(plugin, args);
                    } catch (e) {
                        reject(pluginError(plugin));
                        return;
                    }
                    resolve(value);
                });
            };
        });
        return agent;
    }

    function overExtension(extension) {
        var agent = {kind: 'extension'};
        METHODS.forEach(function (method) {
            agent[method] = function () { return extension[method].apply(extension, arguments); };
        });
        return agent;
    }

    global.npquarvex = {
        // The plug-in's object when element (or, without one, any <object> of the page) is a
        // loaded plug-in; the extension otherwise; null when neither is there.
        agent: function (element) {
            var plugin = element ? (isPlugin(element) ? element : null) : findPlugin(global.document);
            if (plugin) return overPlugin(plugin);
            if (global.npQuarvex && typeof global.npQuarvex.SelectCertificate === 'function')
                return overExtension(global.npQuarvex);
            return null;
        }
    };
})(this);
