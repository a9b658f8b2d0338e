// The host front end's ports: how it ends or relaunches the run (start-up's
// shutdown and command line) and the launcher's in-game menu toolkit its own
// menus draw with.
#include "app/menu_relaunch.h"
#include "app/ports.h"
#include "app/run_end.h"
#include "host/host_exit.h"
#include "host/runtime_ui_toolkit.h"
#include "launcher/ingame_menu/runtime_ui.h"

namespace {

constexpr HostExitPort kHostExit = {shutdown_runtime, ovl_relaunch_into_game};

constexpr DidezoRuntimeUiCalls kRuntimeUi = {
    didezo_runtime_ui_create,       didezo_runtime_ui_destroy,    didezo_runtime_ui_is_open,
    didezo_runtime_ui_open,         didezo_runtime_ui_close,      didezo_runtime_ui_set_status,
    didezo_runtime_ui_handle_input, didezo_runtime_ui_render_argb8888,
};

}  // namespace

void install_front_end_ports() {
    host_exit_port_set(&kHostExit);
    runtime_ui_toolkit_set(&kRuntimeUi);
}
