// Least other-console editor of the launcher model: what initialisation needs
// of it. No game-password record is read yet.
#include "launcher/launcher_model.h"

void launcher_model_password_reload(LauncherModel* m) {
    if (m) m->password_text[0] = '\0';
}
