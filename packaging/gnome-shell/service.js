// Tells Pelmo HR Desktop which window is in front and what the screen shows: GNOME gives plain
// programs neither. A method of the session bus is open to every program of the user, so only the
// executables listed in `callers` beside this file are answered; the others are refused.
//
// Both copies of the extension run this module: GNOME Shell 45 and later import it from their
// ES-module extension.js, 43 and 44 from their script-style one. It must stay loadable by both.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';

const OBJECT_PATH = '/com/pelmo/hr/desktop/Shell';
const INTERFACE_XML = `<node>
  <interface name="com.pelmo.hr.desktop.Shell">
    <method name="ActiveWindow">
      <arg type="b" name="found" direction="out"/>
      <arg type="s" name="title" direction="out"/>
      <arg type="s" name="wmClass" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
      <arg type="i" name="width" direction="out"/>
      <arg type="i" name="height" direction="out"/>
    </method>
    <method name="Screenshot">
      <arg type="h" name="png" direction="in"/>
      <arg type="i" name="width" direction="out"/>
      <arg type="i" name="height" direction="out"/>
    </method>
    <signal name="FocusChanged"/>
  </interface>
</node>`;

// GLib 2.80 (GNOME 46) moved the Unix streams to GioUnix and warns on Gio's old name; the GLib of
// GNOME 43 to 45 has only the old one.
const UnixOutputStream = import('gi://GioUnix').then(
    ({default: GioUnix}) => GioUnix.OutputStream, () => Gio.UnixOutputStream);

// Absolute paths, one a line; '#' starts a comment.
function readCallers(file) {
    try {
        const [, bytes] = file.load_contents(null);
        return new TextDecoder().decode(bytes).split('\n')
            .map(line => line.replace(/#.*/, '').trim())
            .filter(line => line.startsWith('/'));
    } catch (e) {
        logError(e, 'pelmo-desktop: no list of callers');
        return [];
    }
}

// The executable of the process behind a bus name, as the bus and the kernel tell it; null when
// either cannot say.
function callerExecutable(sender) {
    return new Promise(resolve => {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionUnixProcessID', new GLib.Variant('(s)', [sender]), new GLib.VariantType('(u)'),
            Gio.DBusCallFlags.NONE, 1000, null, (bus, result) => {
                try {
                    const [pid] = bus.call_finish(result).deepUnpack();
                    resolve(GLib.file_read_link(`/proc/${pid}/exe`));
                } catch (e) {
                    resolve(null);
                }
            });
    });
}

function focusedWindow() {
    const window = global.display.focus_window;
    if (!window)
        return [false, '', '', 0, 0, 0];
    const frame = window.get_frame_rect();
    const pid = window.get_pid();
    return [true, window.get_title() ?? '', window.get_wm_class() ?? '', pid > 0 ? pid : 0, frame.width, frame.height];
}

// The primary monitor as PNG into the caller's descriptor.
async function screenshot(fd) {
    const stream = new (await UnixOutputStream)({fd, close_fd: true});
    const area = global.display.get_monitor_geometry(global.display.get_primary_monitor());
    return new Promise((resolve, reject) => {
        new Shell.Screenshot().screenshot_area(area.x, area.y, area.width, area.height, stream, (shooter, result) => {
            try {
                shooter.screenshot_area_finish(result);
                stream.close(null);
                resolve([area.width, area.height]);
            } catch (e) {
                stream.close(null);
                reject(e);
            }
        });
    });
}

// The service on the shell's own connection to the session bus, from construction to destroy().
export class PelmoDesktopShell {
    constructor(dir) {
        this._callers = readCallers(dir.get_child('callers'));
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        // No window data in the signal: every listener on the bus would read the titles.
        this._focusHandler = global.display.connect('notify::focus-window',
            () => this._exported.emit_signal('FocusChanged', null));
    }

    destroy() {
        global.display.disconnect(this._focusHandler);
        this._exported.unexport();
        this._exported = null;
    }

    async _answer(invocation, signature, work) {
        const executable = await callerExecutable(invocation.get_sender());
        if (!executable || !this._callers.includes(executable)) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.AccessDenied',
                'only Pelmo HR Desktop is answered');
            return;
        }
        try {
            invocation.return_value(new GLib.Variant(signature, await work()));
        } catch (e) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.Failed', String(e.message ?? e));
        }
    }

    ActiveWindowAsync(params, invocation) {
        this._answer(invocation, '(bssuii)', async () => focusedWindow());
    }

    ScreenshotAsync([handle], invocation, fdList) {
        this._answer(invocation, '(ii)', async () => {
            if (!fdList)
                throw new Error('no descriptor was passed');
            return screenshot(fdList.get(handle));
        });
    }
}
