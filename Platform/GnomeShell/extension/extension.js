/* Tesvano's window onto the shell's input sources.
 *
 * GNOME Shell owns the keyboard layout: it keeps the X server's layout group in line with its
 * own current input source and puts it back whenever another program changes it. This
 * extension lets Tesvano go through the shell instead, on the session bus:
 *
 *   name      com.quorvel.Tesvano.ShellInputSources
 *   object    /com/quorvel/Tesvano/ShellInputSources
 *   GetSources() -> a(ssss)   type ("xkb" or "ibus"), id, display name, short name; in the
 *                             shell's order
 *   GetCurrent() -> (ss)      type and id of the current source; empty strings when none
 *   Activate(type, id) -> b   makes that source current, as the user's latest choice (the
 *                             shell's recently used list starts with it); false when the
 *                             shell has no such source
 *   CurrentSourceChanged(ss)  the current source changed, by anyone: sent once the shell's
 *                             current work is done, with the source current then, even when
 *                             that is the one the last signal named (it changed and changed
 *                             back meanwhile)
 *   SourcesChanged()          the list of sources changed
 *
 *   GetFocus() -> (ssssu)     the window that has the focus: its client type ("wayland" or
 *                             "x11"; empty for none), the application id it declares (its
 *                             GTK application id or its sandbox's), WM_CLASS (a Wayland
 *                             window's app id), WM_CLASS's instance (X11), its process (0 when
 *                             unknown)
 *   FocusChanged((ssssu))     the focus moved to that window, or the window in focus renamed
 *                             its class
 *   GetWindows() -> a(ssssu)  every window the shell manages, described as above
 *   WindowsChanged()          a window came or went
 *   GrabAccelerator(s) -> u   claims a global shortcut ("<Control><Alt>0x2e": the key by its
 *                             code) for the caller: the action that stands for it, 0 when
 *                             the shell refused it (taken, or not a shortcut). The shell
 *                             gives it back when the caller leaves the bus.
 *   UngrabAccelerator(u) -> b gives back one of the caller's shortcuts
 *   AcceleratorActivated(u)   the shortcut of that action was pressed
 *
 * The name is claimed without queueing or replacement: a program that holds it already keeps
 * it, and Tesvano, which talks only to the owner of org.gnome.Shell, then finds no extension.
 */
'use strict';

const { Gio, GLib, Meta, Shell } = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Keyboard = imports.ui.status.keyboard;
const Main = imports.ui.main;

const BUS_NAME = 'com.quorvel.Tesvano.ShellInputSources';
const OBJECT_PATH = '/com/quorvel/Tesvano/ShellInputSources';
// The interface, as com.quorvel.Tesvano.ShellInputSources.xml beside this file describes it:
// that file is the one Tesvano's own tests read to check the calls it makes.
const INTERFACE_XML = new TextDecoder().decode(ExtensionUtils.getCurrentExtension().dir
    .get_child('com.quorvel.Tesvano.ShellInputSources.xml').load_contents(null)[1]);

class ShellInputSources {
    constructor(manager) {
        this._manager = manager;
    }

    _sourcesInOrder() {
        const all = this._manager.inputSources;
        return Object.keys(all).sort((a, b) => a - b).map(index => all[index]);
    }

    GetSources() {
        return this._sourcesInOrder().map(
            source => [source.type, source.id, source.displayName || '', source.shortName || '']);
    }

    GetCurrent() {
        const current = this._manager.currentSource;
        return current ? [current.type, current.id] : ['', ''];
    }

    Activate(type, id) {
        const source = this._sourcesInOrder().find(s => s.type === type && s.id === id);
        if (!source)
            return false;
        // As the user's choice: the shell keeps it first in its recently used list and starts
        // on it after a restart.
        if (source !== this._manager.currentSource)
            source.activate(true);
        return true;
    }

    GetFocus() {
        return windowFacts(global.display.focus_window);
    }

    GetWindows() {
        return managedWindows().map(windowFacts);
    }

    GrabAcceleratorAsync([accelerator], invocation) {
        invocation.return_value(new GLib.Variant('(u)',
            [this._grabs.grab(accelerator, invocation.get_sender())]));
    }

    UngrabAcceleratorAsync([action], invocation) {
        invocation.return_value(new GLib.Variant('(b)',
            [this._grabs.ungrab(action, invocation.get_sender())]));
    }
}

// The shell's view of a window, as GetFocus describes it.
function windowFacts(window) {
    if (!window)
        return ['', '', '', '', 0];
    const wayland = window.get_client_type() === Meta.WindowClientType.WAYLAND;
    return [
        wayland ? 'wayland' : 'x11',
        window.get_gtk_application_id() || window.get_sandboxed_app_id() || '',
        window.get_wm_class() || '',
        window.get_wm_class_instance() || '',
        Math.max(window.get_pid(), 0),
    ];
}

function managedWindows() {
    return global.get_window_actors().map(actor => actor.meta_window)
        .filter(window => window && !window.is_override_redirect());
}

// Global shortcuts held for programs on the bus, each given back when its program leaves.
class AcceleratorGrabs {
    constructor(activated) {
        this._owners = new Map();
        this._watches = new Map();
        this._activated = global.display.connect('accelerator-activated',
            (display, action) => {
                if (this._owners.has(action))
                    activated(action);
            });
    }

    grab(accelerator, owner) {
        const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
        if (action === Meta.KeyBindingAction.NONE)
            return 0;
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action),
            Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW);
        this._owners.set(action, owner);
        if (!this._watches.has(owner)) {
            this._watches.set(owner, Gio.bus_watch_name_on_connection(Gio.DBus.session, owner,
                Gio.BusNameWatcherFlags.NONE, null, () => this._release(owner)));
        }
        return action;
    }

    ungrab(action, owner) {
        if (this._owners.get(action) !== owner)
            return false;
        this._ungrab(action);
        return true;
    }

    _ungrab(action) {
        this._owners.delete(action);
        Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action),
            Shell.ActionMode.NONE);
        global.display.ungrab_accelerator(action);
    }

    _release(owner) {
        for (const [action, holder] of [...this._owners]) {
            if (holder === owner)
                this._ungrab(action);
        }
        const watch = this._watches.get(owner);
        if (watch !== undefined) {
            this._watches.delete(owner);
            Gio.bus_unwatch_name(watch);
        }
    }

    destroy() {
        for (const owner of [...this._watches.keys()])
            this._release(owner);
        for (const action of [...this._owners.keys()])
            this._ungrab(action);
        global.display.disconnect(this._activated);
    }
}

// Tells the bus where the focus is and which windows there are: the focus at once (a program
// that keeps a layout per application acts on it), the windows once the shell's current work
// is done (a burst of them is one announcement).
class WindowReports {
    constructor(object) {
        this._object = object;
        this._windows = new Map();
        this._focused = null;
        this._focusSignals = [];
        this._lastFocus = null;
        this._pendingWindows = 0;
        this._focusChanged = global.display.connect('notify::focus-window',
            () => this._followFocus());
        this._windowCreated = global.display.connect('window-created', (display, window) => {
            this._follow(window);
            this._windowsChanged();
        });
        for (const window of managedWindows())
            this._follow(window);
        this._followFocus(false);
    }

    _follow(window) {
        if (this._windows.has(window))
            return;
        this._windows.set(window, window.connect('unmanaged', () => {
            this._windows.delete(window);
            this._windowsChanged();
        }));
    }

    _windowsChanged() {
        if (this._pendingWindows)
            return;
        this._pendingWindows = GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
            this._pendingWindows = 0;
            this._object.emit_signal('WindowsChanged', null);
            return GLib.SOURCE_REMOVE;
        });
    }

    _unfollowFocused() {
        for (const id of this._focusSignals)
            this._focused.disconnect(id);
        this._focusSignals = [];
        this._focused = null;
    }

    // A Wayland window may name its application only after it took the focus.
    _followFocus(announce = true) {
        if (this._focused)
            this._unfollowFocused();
        const window = global.display.focus_window;
        if (window) {
            this._focused = window;
            this._focusSignals = ['notify::wm-class', 'notify::gtk-application-id'].map(
                name => window.connect(name, () => this._announceFocus(false)));
        }
        if (announce)
            this._announceFocus(true);
        else
            this._lastFocus = windowFacts(window).join('\n');
    }

    _announceFocus(moved) {
        const facts = windowFacts(global.display.focus_window);
        const key = facts.join('\n');
        if (!moved && key === this._lastFocus)
            return;
        this._lastFocus = key;
        this._object.emit_signal('FocusChanged', new GLib.Variant('((ssssu))', [facts]));
    }

    destroy() {
        if (this._pendingWindows)
            GLib.source_remove(this._pendingWindows);
        if (this._focused)
            this._unfollowFocused();
        for (const [window, id] of this._windows)
            window.disconnect(id);
        this._windows.clear();
        global.display.disconnect(this._focusChanged);
        global.display.disconnect(this._windowCreated);
    }
}

class Extension {
    enable() {
        const manager = Keyboard.getInputSourceManager();
        this._impl = new ShellInputSources(manager);
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE_XML, this._impl);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._impl._grabs = new AcceleratorGrabs(action => {
            this._object.emit_signal('AcceleratorActivated', new GLib.Variant('(u)', [action]));
        });
        this._windowReports = new WindowReports(this._object);
        // The shell repeats the change for property updates of an input method; those are
        // not changes. A real change is counted, and said once the shell's current work is
        // done: a source restored for a newly focused window changes before the window
        // manager announces that window as active, and listeners that ask which window is
        // active should hear of the change only after it has been announced. Before the next
        // frame is drawn, though: drawing in software takes tens of milliseconds. Two changes
        // in that time that end where they began are still said: a listener that switched in
        // between must learn that its switch did not last.
        this._seenCurrent = manager.currentSource;
        this._changes = 0;
        this._announcedChanges = 0;
        this._pendingCurrent = 0;
        this._currentChanged = manager.connect('current-source-changed', () => {
            if (manager.currentSource !== this._seenCurrent) {
                this._seenCurrent = manager.currentSource;
                this._changes++;
            }
            if (this._pendingCurrent)
                return;
            this._pendingCurrent = GLib.idle_add(GLib.PRIORITY_HIGH_IDLE, () => {
                this._pendingCurrent = 0;
                this._announceCurrent();
                return GLib.SOURCE_REMOVE;
            });
        });
        this._sourcesChanged = manager.connect('sources-changed', () => {
            this._object.emit_signal('SourcesChanged', null);
        });
        this._lastCurrent = this._impl.GetCurrent().join('\n');
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.DO_NOT_QUEUE, null, () => {
                log(`Tesvano: ${BUS_NAME} is held by another program; Tesvano will not use it`);
            });
    }

    _announceCurrent() {
        const current = this._impl.GetCurrent();
        const key = current.join('\n');
        if (key === this._lastCurrent && this._changes === this._announcedChanges)
            return;
        this._lastCurrent = key;
        this._announcedChanges = this._changes;
        this._object.emit_signal('CurrentSourceChanged', new GLib.Variant('((ss))', [current]));
    }

    disable() {
        const manager = Keyboard.getInputSourceManager();
        if (this._pendingCurrent) {
            GLib.source_remove(this._pendingCurrent);
            this._pendingCurrent = 0;
        }
        Gio.bus_unown_name(this._nameId);
        this._windowReports.destroy();
        this._windowReports = null;
        this._impl._grabs.destroy();
        manager.disconnect(this._currentChanged);
        manager.disconnect(this._sourcesChanged);
        this._object.unexport();
        this._object = null;
        this._impl = null;
    }
}

function init() {
    return new Extension();
}
