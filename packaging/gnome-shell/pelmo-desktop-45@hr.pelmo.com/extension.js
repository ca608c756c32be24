// The copy for GNOME Shell 45 and later, which load an extension as an ES module.
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {PelmoDesktopShell} from './service.js';

export default class PelmoDesktopExtension extends Extension {
    enable() {
        this._shell = new PelmoDesktopShell(this.dir);
    }

    disable() {
        this._shell.destroy();
        this._shell = null;
    }
}
