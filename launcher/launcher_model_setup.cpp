// BIOS prompts and setup gating: choosing a BIOS (adopt, propose for a rebuild, refuse), the
// confirmation and "not ready to Play" prompts, the start of a regeneration, and the predicates
// that enable Play, the setup wizard's Finish, the toolchain step and a BIOS regeneration.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// A BIOS choice enters through the request function, which adopts it, refuses it with a status
// text, or holds it as a proposal. A proposal leads through the confirmation or the wizard to the
// shared generation start, and bios_revert_pending marks that the setting holds an unproven path
// with the previous one in bios_saved_path. The predicates only read the model, so they can be
// asked at any time. They share the helpers here, which keeps Play, the wizard and the
// regeneration in agreement about accepted media.
bool file_selected_and_readable(const LauncherModel* m) {
    return m->rom_selected && strcmp(m->rom_size_text, "--") != 0;
}

bool disc_media(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

// Verdicts 1 and 2 both allow play and setup; netplay asks for exactly 1.
bool verdict_accepted(const LauncherModel* m) { return m->disc_check.verdict == 1 || m->disc_check.verdict == 2; }

bool all_discs_located(const LauncherModel* m) {
    // A single-disc title passes without a look at the disc list, since its disc is checked
    // through rom_path.
    if (m->disc_count <= 1) return true;
    for (int i = 0; i < m->disc_count; ++i)
        if (!launcher_model_disc_ready(m, i)) return false;
    return true;
}

// Adopting a BIOS is setting it: canonical path, no pending change, status refreshed, sidecars.
void adopt(LauncherModel* m, const char* candidate) { launcher_model_set_bios_path(m, candidate); }

void revert_if_pending(LauncherModel* m) {
    if (m->bios_revert_pending) lm_bios_revert(m);
}

// The regeneration start shared by the confirmation, the play prompt and the wizard.
void lm_bios_kick_generate(LauncherModel* m) {
    // Every way out of this function starts from closed dialogs; the branches that still need the
    // user open the wizard again.
    m->setup_open = 0;
    m->bios_confirm_prompt = 0;
    m->bios_play_prompt = 0;
    if (m->toolchain_step) {
        // The callback can only raise the flag, so a toolchain installed since the last look
        // counts, and a negative answer does not take back an earlier success.
        if (m->toolchain_is_ready && m->toolchain_is_ready()) m->toolchain_ready = 1;
        if (!m->toolchain_ready) {
            // When the wizard asked or a build is required, the user is sent to step 0 with the
            // proposed BIOS still in place. Otherwise nothing will compile it in, so the old path
            // is put back.
            if (m->regen_from_setup || m->generate_required) {
                m->setup_open = 1;
                m->setup_step = 0;
                m->regen_from_setup = 0;
            } else {
                revert_if_pending(m);
            }
            return;
        }
    }
    if (m->rom_path[0] && (m->prepare_generate || m->prepare_disc)) {
        // The sidecars are written before the job starts, because the build reads the chosen media
        // from them. The pending revert stays set while the job runs.
        lm_persist_setup_sidecars(m);
        char path[512];
        lm_copy(path, m->rom_path);
        launcher_model_start_prepare_disc(m, path);
        return;
    }
    // No media or no generator means no build, so the proposal is withdrawn and the wizard opens
    // at step 1.
    revert_if_pending(m);
    if (m->regen_from_setup || m->generate_required) {
        m->setup_open = 1;
        m->setup_step = 1;
        m->regen_from_setup = 0;
    } else if (!m->setup_open) {
        m->setup_open = 1;
        m->setup_step = 1;
    }
}

}  // namespace

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char candidate[512] = "";
    if (path && path[0]) {
        char resolved[PATH_MAX];
        // Resolving links and relative parts lets the comparison below recognise the same file
        // under another spelling. A path that cannot be resolved is kept as typed.
        if (realpath(path, resolved)) lm_copy(candidate, resolved);
        else lm_copy(candidate, path);
    }
    // Clearing an empty setting or choosing the current BIOS again ends here, without a verifier
    // call or a change of status.
    if (!candidate[0] && !m->settings.bios_path[0]) return;
    if (strcmp(candidate, m->settings.bios_path) == 0) return;
    if (!m->verify_bios) {
        adopt(m, candidate);
        return;
    }
    RecompLauncherCBiosVerify v{};
    // When the call itself fails, whatever it filled in is dropped. A named file then goes on as a
    // proposal, while an empty path ends as a refusal with the message.
    if (!m->verify_bios(candidate, &v)) {
        v = RecompLauncherCBiosVerify{};
        lm_copy(v.message, "BIOS verification failed.");
        v.needs_rebuild = candidate[0] ? 1 : 0;
    }
    // The callback fills this buffer, so it is terminated here before being read as a string.
    v.message[sizeof v.message - 1] = '\0';
    if (!candidate[0]) {
        if (v.ok) adopt(m, candidate);
        else if (v.message[0]) lm_copy(m->bios_status, v.message);
        return;
    }
    if (v.ok && !v.needs_rebuild) {
        adopt(m, candidate);
        return;
    }
    // A refusal changes only the status text; the BIOS in use stays set.
    if (!v.needs_rebuild) {
        if (v.message[0]) lm_copy(m->bios_status, v.message);
        return;
    }
    // Propose it: it works only after a rebuild.
    lm_copy(m->bios_proposed_path, candidate);
    const char* proposal = v.message[0] ? v.message
                                        : "This retail BIOS is not compiled into the current build. Generate & "
                                          "rebuild to add it (or Use OpenBIOS).";
    lm_copy(m->bios_status, proposal);
    // Outside the wizard the setting is untouched until the user accepts, so cancelling has no
    // path to restore.
    if (!m->setup_open) {
        m->bios_confirm_prompt = 1;
        return;
    }
    // Only the first proposal saves the old path. If A is set and the user picks B and then C, the
    // saved path stays A, and a revert does not land on B.
    if (!m->bios_revert_pending) lm_copy(m->bios_saved_path, m->settings.bios_path);
    lm_copy(m->settings.bios_path, candidate);
    m->bios_revert_pending = 1;
    char kept[256];
    // The refresh may leave the status empty, so the proposal text is kept and put back in that
    // case.
    lm_copy(kept, m->bios_status);
    launcher_model_refresh_bios_status(m);
    if (!m->bios_status[0]) lm_copy(m->bios_status, kept);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_prompt = 0;
    // The current path must be saved before the proposal overwrites it, since both the revert
    // below and the one in the generation start rely on it.
    lm_copy(m->bios_saved_path, m->settings.bios_path);
    lm_copy(m->settings.bios_path, m->bios_proposed_path);
    m->bios_revert_pending = 1;
    launcher_model_refresh_bios_status(m);
    if (m->generate_block_present) {
        lm_bios_kick_generate(m);
    } else {
        lm_bios_revert(m);  // nothing can compile the BIOS in
        m->regen_from_setup = 0;
    }
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_prompt = 0;
    m->bios_proposed_path[0] = '\0';
    // The regeneration was asked for from the wizard, so cancelling returns there instead of
    // leaving the user on the page behind it.
    if (m->regen_from_setup) {
        m->regen_from_setup = 0;
        m->setup_open = 1;
    }
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt = 1;
}

void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt = 0;
    // No path is swapped here: the BIOS that blocks Play is already the one in the settings.
    if (m->generate_block_present) {
        lm_bios_kick_generate(m);
    } else {
        revert_if_pending(m);
        m->regen_from_setup = 0;
    }
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt = 0;
    // An empty path is the request for the built-in BIOS. It goes through the same verifier, which
    // can refuse it and leave the setting as it was.
    launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt = 0;
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!m || !launcher_model_setup_needs_bios_regen(m) || launcher_model_setup_bios_regen_blocker(m)) return;
    // Recorded before the start, which closes the wizard, so that a failed start knows to bring it
    // back.
    if (m->setup_open) m->regen_from_setup = 1;
    if (m->job_running) return;
    lm_bios_kick_generate(m);
}

// Answers whether the chosen BIOS is what holds Play back. Missing or rejected media gives 0, so
// the BIOS prompt does not hide the real reason, and so does an empty BIOS path.
int launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->bios_selectable || m->job_running || !file_selected_and_readable(m)) return 0;
    if (disc_media(m) && !verdict_accepted(m)) return 0;
    return m->settings.bios_path[0] && (m->bios_needs_regen || !m->bios_ok);
}

int launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !file_selected_and_readable(m) || m->job_running) return 0;
    // An enabled patch without a file would have nothing to apply, so Play waits for a path.
    if (m->rom_patches_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
    if (disc_media(m)) {
        if (!verdict_accepted(m)) return 0;
    } else {
        // Cartridge-style media is checked by hash, and only by the kinds that are configured; a
        // title without any expected hash passes.
        if (m->rom_crc32_check && !m->rom_crc_ok) return 0;
        if (m->rom_sha256_count > 0 && !m->rom_sha256_ok) return 0;
        if (m->rom_sha1_count > 0 && !m->rom_sha1_ok) return 0;
    }
    return !m->bios_selectable || m->bios_ok;
}

int launcher_model_play_check(LauncherModel* m) {
    if (!m) return 0;
    if (!m->check_play) return 1;
    char why[sizeof m->job_error] = "";
    if (m->check_play(why, sizeof why)) {
        // The refusal no longer holds (another error put there since stays).
        if (m->play_refusal[0] && strcmp(m->job_error, m->play_refusal) == 0) m->job_error[0] = '\0';
        m->play_refusal[0] = '\0';
        return 1;
    }
    lm_copy(m->play_refusal, why[0] ? why : "The game cannot start now.");
    lm_copy(m->job_error, m->play_refusal);
    // The dashboard is brought up so that the reason just stored can be seen.
    launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
    return 0;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->rom_selected || !m->rom_path[0]) return 0;
    if (m->bios_selectable && !m->bios_ok) return 0;
    if (!all_discs_located(m)) return 0;
    // A required build must have completed in addition to the media checks; choosing the files is
    // not enough.
    if (m->generate_required && !m->generation_done) return 0;
    if (disc_media(m)) {
        if (!verdict_accepted(m)) return 0;
        // Setup is stricter than Play here: with netplay available, the disc must also pass the
        // netplay check.
        if (m->netplay_available && !m->disc_check.netplay_ok) return 0;
    }
    return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    m->setup_open = 0;
    // Wizard messages are dropped so that they do not linger on the page behind it.
    m->job_status[0] = '\0';
    m->job_error[0] = '\0';
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->generate_block_present && !m->generate_required && (m->prepare_generate || m->prepare_disc);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && m->generate_block_present && m->bios_selectable && m->settings.bios_path[0] && m->bios_needs_regen;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    // Null means either that nothing blocks or that no regeneration is needed, so callers ask the
    // needs predicate as well. The first failing check supplies the text, and a running job is
    // reported before any media problem.
    if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    if (!m->prepare_generate && !m->prepare_disc) return "Generate is unavailable (project/SDK not found)";
    if (!m->rom_selected || !m->rom_path[0] || strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
    if (!all_discs_located(m)) return "Locate every disc of the set first";
    if (disc_media(m) && !verdict_accepted(m)) return "Disc image not accepted";
    return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_available) return 0;
    if (!disc_media(m)) return 1;
    // Needs the exact verdict 1 and a fingerprint, so a disc accepted for play with verdict 2 is
    // still turned away.
    return m->rom_selected && m->disc_check.verdict == 1 && m->disc_check.netplay_ok && m->disc_check.fingerprint[0];
}

int launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m || !m->toolchain_step) return 1;
    if (m->job_running) return 0;
    const bool zip = m->toolchain_zip_path[0] != '\0';
    // While an update is open, a ready toolchain alone is not enough: the user downloads it,
    // supplies a zip or skips the update first.
    if (m->toolchain_update_available && !m->toolchain_update_skipped) return m->toolchain_download || zip;
    return m->toolchain_ready || m->toolchain_download || zip;
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    // Skipping needs a working toolchain to fall back on; without one the wizard stays on this
    // step.
    if (!m || !m->toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_update_skipped = 1;
    m->setup_step = 1;
    lm_copy(m->job_status, "Keeping current toolchain \u2014 continue with BIOS and disc.");
    m->job_error[0] = '\0';
}
