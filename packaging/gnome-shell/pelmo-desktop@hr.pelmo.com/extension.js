// The copy for GNOME Shell 43 and 44, which load an extension as a script: this one only imports
// the shared service module (service.js beside it) and starts and stops it.
'use strict';

const ExtensionUtils = imports.misc.extensionUtils;

// The module once imported: the first enable() waits for it, later ones start at once.
let service = null;

class Extension {
    enable() {
        this._enabled = true;
        if (service) {
            this._start();
            return;
        }
        const dir = ExtensionUtils.getCurrentExtension().dir;
        import(dir.get_child('service.js').get_uri()).then(module => {
            service = module;
            // disable() may have come first
            if (this._enabled && !this._shell)
                this._start();
        }).catch(e => logError(e, 'pelmo-desktop: the service module did not load'));
    }

    _start() {
        this._shell = new service.PelmoDesktopShell(ExtensionUtils.getCurrentExtension().dir);
    }

    disable() {
        this._enabled = false;
        this._shell?.destroy();
        this._shell = null;
    }
}

function init() {
    return new Extension();
}
