'''The desktop portal's Settings interface (org.freedesktop.portal.Settings) for tests: ReadOne,
Read and SettingChanged as the portal has them, over the settings the parameters give
({"color-scheme": 0-2}), and SetSetting(namespace, key, value) to change one as the desktop
would.'''
import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Settings'
SYSTEM_BUS = False

KNOWN = {
    'color-scheme': ('org.freedesktop.appearance', dbus.UInt32),
}

READ = '''
key = (args[0], args[1])
if key not in self.settings:
    raise dbus.exceptions.DBusException('no such setting', name='org.freedesktop.portal.Error.NotFound')
ret = self.settings[key]
'''


def load(mock, parameters):
    mock.settings = {}
    for name, value in parameters.items():
        namespace, kind = KNOWN[name]
        mock.settings[(namespace, name)] = kind(value)
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(2))
    mock.AddMethods(MAIN_IFACE, [
        ('ReadOne', 'ss', 'v', READ),
        ('Read', 'ss', 'v', READ.replace('ret = self.settings[key]', 'ret = dbus.Struct([self.settings[key]], signature="v", variant_level=1)')),
        ('SetSetting', 'ssv', '',
         'self.settings[(args[0], args[1])] = args[2]; '
         'self.EmitSignal("org.freedesktop.portal.Settings", "SettingChanged", "ssv", [args[0], args[1], args[2]])'),
    ])
