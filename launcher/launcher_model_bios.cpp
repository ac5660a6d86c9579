// BIOS status of the launcher model: the host's verdict on the chosen BIOS (usable, usable with a
// caution, usable only after regenerating the build), and the bookkeeping of a change that waits
// for a build: the old path is kept so a failed build can put it back.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// The absolute, resolved form of an existing file; the text as given otherwise.
void canonical_or_as_given(const char* path, char out[512]) {
    char resolved[PATH_MAX];
    if (path && path[0] && realpath(path, resolved)) lm_copy(out, 512, resolved);
    else lm_copy(out, 512, path);
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_ok = m->bios_warning = m->bios_needs_regen = 0;
    m->bios_status[0] = '\0';
    if (!m->bios_selectable) {
        m->bios_ok = 1;
        return;
    }
    const char* path = m->settings.bios_path;
    if (!path[0]) {
        if (!m->verify_bios) {
            m->bios_ok = 1;
            lm_copy(m->bios_status, "Using OpenBIOS.");
            return;
        }
        RecompLauncherCBiosVerify v{};
        if (!m->verify_bios("", &v)) {
            lm_copy(m->bios_status, "BIOS verification failed.");
            return;
        }
        m->bios_ok = v.ok != 0;
        m->bios_warning = v.unvalidated != 0;
        v.message[sizeof v.message - 1] = '\0';
        lm_copy(m->bios_status, v.message[0] ? v.message : (v.ok ? "Using OpenBIOS." : ""));
        return;
    }
    if (!m->verify_bios) {
        if (lm_file_opens(path)) {
            m->bios_ok = 1;
        } else {
            lm_copy(m->bios_status, "BIOS file not found.");
        }
        return;
    }
    RecompLauncherCBiosVerify v{};
    if (!m->verify_bios(path, &v)) {
        lm_copy(m->bios_status, "BIOS verification failed.");
        return;
    }
    m->bios_ok = v.ok != 0;
    m->bios_warning = v.unvalidated != 0;
    m->bios_needs_regen = v.needs_rebuild != 0;
    v.message[sizeof v.message - 1] = '\0';
    lm_copy(m->bios_status, v.message);
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    canonical_or_as_given(path, m->settings.bios_path);
    m->bios_proposed_path[0] = '\0';
    m->bios_revert_pending = 0;
    m->bios_saved_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void lm_bios_revert(LauncherModel* m) {
    lm_copy(m->settings.bios_path, m->bios_saved_path);
    m->bios_proposed_path[0] = '\0';
    m->bios_revert_pending = 0;
    m->bios_saved_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void lm_bios_commit(LauncherModel* m) {
    m->bios_proposed_path[0] = '\0';
    m->bios_revert_pending = 0;
    m->bios_saved_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}
