// The first-run setup wizard: toolchain, BIOS, the disc (or every disc of a set) and Generate &
// rebuild, as one modal that the page frame draws every frame. It is also where background jobs
// are polled: while one runs the "Setup progress" modal stands in its place. All setup decisions
// are the model's; the wizard draws them and forwards each press.
#include <imgui.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"

namespace {

// The number of patterns is passed apart from the array, as a literal 5 in disc_set_step, so a
// change to this list needs the same change there. The two lists below have literals of their own
// in generate_step: 3 and 7.
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car"};
const char* const kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car"};
const char* const kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
const char* const kZipPatterns[] = {"*.zip"};
const char kToolchainRepo[] = "https://github.com/Brindlewick/orvelin-toolchains";
const char kToolchainReleases[] = "https://github.com/Brindlewick/orvelin-toolchains/releases";
const char kRedumperPage[] = "https://github.com/superg/redumper";

// Passed around as a plain int once wizard_system_kind has chosen it. KIND_OTHER gets the generic
// texts, and a new kind falls back to those as well until a branch is added for it.
enum Kind { KIND_OTHER = 0, KIND_PSX = 1, KIND_GBA = 2, KIND_SNES = 3 };

// Several callers use the result as a printf format, so a translated text must keep the same %s
// placeholders in the same order as the English one.
const char* tr(const char* text) { return launcher_i18n_text(text); }

// A null and an empty title both give the fallback, so callers can format the result without a
// test. The pointer may belong to the model and must not be kept or freed; noun_of below works the
// same way.
const char* title_of(const LauncherModel* m) { return m->title && m->title[0] ? m->title : "this game"; }
const char* noun_of(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// Tries the needle at each position of hay, folding case byte by byte. The test of p[i] ends a
// comparison at the end of hay, so a needle longer than what is left fails instead of reading on.
// A null or empty hay matches nothing.
bool contains_nocase(const char* hay, const char* needle) {
    if (!hay) return false;
    const size_t n = std::strlen(needle);
    for (const char* p = hay; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && std::tolower(static_cast<unsigned char>(p[i])) ==
                                    std::tolower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return true;
    }
    return false;
}

// The text goes out unformatted, so a percent sign in a path or a label is drawn as it stands. The
// colour is popped before returning, which keeps the ImGui style stack balanced.
void col_text(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// TextWrapped takes a format, hence the "%s": job messages and help texts may hold percent signs
// that must not be read as placeholders.
void col_wrapped(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Both lines can show at once, the status above the error, and an empty string takes no space. The
// two pages share these model buffers, which is why Back in media_page clears them.
void status_lines(const LauncherModel* m, const LauncherTheme& t) {
    if (m->job_status[0]) col_wrapped(t, LTC_GOOD, m->job_status);
    if (m->job_error[0]) col_wrapped(t, LTC_WARN, m->job_error);
}

// Starts a row: the text is lowered to line up with the framed button that follows, and the
// closing SameLine makes the caller's next item continue on the same line.
void ok_mark(const LauncherTheme& t, bool ok) {
    ImGui::AlignTextToFramePadding();
    col_text(t, ok ? LTC_GOOD : LTC_WARN, tr(ok ? "OK" : "Needed"));
    ImGui::SameLine();
}

// The hover test refers to the item submitted last, so it has to come straight after the link. The
// tooltip shows where a click would lead.
void link(const char* label, const char* url) {
    ImGui::TextLinkOpenURL(label, url);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// The larger padding applies to this one button; it is popped before the result is returned, so no
// path leaves it on the style stack.
bool framed_button(const char* label, ImVec2 size) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    const bool pressed = ImGui::Button(label, size);
    ImGui::PopStyleVar();
    return pressed;
}

// Draws the path shortened to the given width, or the translated empty_text when there is none.
// Only an empty path can be dimmed, and only if dim_empty is set: bios_step passes true and gets a
// dim "OpenBIOS", single_media_step passes false and keeps the normal colour.
void path_text(const LauncherTheme& t, const char* path, float width, const char* empty_text, bool dim_empty) {
    char shown[220];
    elide_left(path[0] ? path : tr(empty_text), width, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    col_text(t, path[0] || !dim_empty ? LTC_TEXT : LTC_TEXT_DIM, shown);
}

// ---------------------------------------------------------------------------------------------

void toolchain_page(LauncherModel* m, const LauncherTheme& t) {
    // The page has two modes. Update wording and the Skip button need an installed toolchain, a
    // newer one on offer and no earlier skip; if the toolchain is not ready the page reads as a
    // first install, even when a newer version is known.
    const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
    char text[512];
    col_text(t, LTC_ACCENT, tr(update ? "Toolchain update" : "Build tools"));
    // Both formats take exactly one %s, so the single title argument fits whichever one is chosen.
    std::snprintf(text, sizeof text,
                  tr(update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                              "install for this session, or install from an offline zip."
                            : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                              "(cmake-clang-v1), or provide a matching zip for offline setup."),
                  title_of(m));
    col_wrapped(t, LTC_TEXT_DIM, text);
    gap(12);
    ImGui::TextUnformatted(tr("1. Portable toolchain"));
    col_wrapped(t, LTC_TEXT_DIM,
                tr("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles "
                   "(no per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a "
                   "release asset from the repo below)."));
    // Shown as soon as one version is known or an update is on offer; a version that is still
    // unknown appears as a dash.
    if (update || m->toolchain_version[0] || m->toolchain_latest[0]) {
        char versions[160];
        std::snprintf(versions, sizeof versions, "Installed: %s   Latest: %s",
                      m->toolchain_version[0] ? m->toolchain_version : "\xE2\x80\x94",
                      m->toolchain_latest[0] ? m->toolchain_latest : "\xE2\x80\x94");
        col_text(t, update ? LTC_WARN : LTC_GOOD, versions);
    }
    col_text(t, LTC_TEXT_DIM, tr("Source / manual download:"));
    ImGui::SameLine();
    link("Brindlewick/orvelin-toolchains", kToolchainRepo);
    // The model keeps an int while ImGui edits a bool, so a local copy is used and written back
    // only when the box changes.
    bool download = m->toolchain_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &download)) {
        m->toolchain_download = download ? 1 : 0;
        // Ticking the box drops the error of an earlier attempt; unticking it leaves the message
        // in place.
        if (download) m->job_error[0] = '\0';
    }
    // Tests the model's flag after the checkbox has updated it, so the zip row appears in the same
    // frame in which the box is unticked.
    if (!m->toolchain_download) {
        ImGui::TextUnformatted(tr("Toolchain zip"));
        col_wrapped(t, LTC_TEXT_DIM, tr("Select a cmake-clang-v1-*.zip from Brindlewick/orvelin-toolchains releases."));
        link("Open orvelin-toolchains releases", kToolchainReleases);
        ok_mark(t, m->toolchain_zip_path[0] != 0);
        path_text(t, m->toolchain_zip_path, 320, "(none selected)", true);
        ImGui::SameLine();
        if (framed_button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32)))
            request_file_picker(m, PICK_TOOLCHAIN_ZIP, "Select cmake-clang-v1 toolchain zip", kZipPatterns, 1,
                                "Toolchain zip archives", true);
    }
    status_lines(m, t);
    gap(8);
    // The model decides whether the page may be left. The value is read once, so the disabled
    // state, the tooltip and the press all agree within the frame.
    const bool can = launcher_model_can_advance_toolchain(m) != 0;
    ImGui::BeginDisabled(!can);
    const bool next = ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34));
    ImGui::EndDisabled();
    if (!can) item_tooltip("Enable automatic download or select a toolchain zip");
    if (next && can) {
        launcher_model_start_ensure_toolchain(m);
        // The popup is closed only if a job really started. From the next frame on
        // draw_setup_wizard_modal shows the progress modal instead; if nothing started, this page
        // stays up with its status lines.
        if (m->job_running) ImGui::CloseCurrentPopup();
    }
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
        item_tooltip("Keep the installed toolchain for this session.");
    }
    ImGui::SameLine();
    // This only records the exit code, and the rest of the frame is still drawn. The media page's
    // Quit sets the same value.
    if (ImGui::Button(tr("Quit"), ImVec2(100, 34))) m->exit_code = 2;
}

// The branches run from the most urgent case to the most general, and the first match wins. A
// needed rebuild beats confirm-only, which beats the first-time texts: a confirm-only PlayStation
// setup with a selectable BIOS gets "Confirm BIOS and disc", but "Rebuild required for this BIOS"
// once needs_rebuild is set.
void media_heading(LauncherModel* m, const LauncherTheme& t, int kind, bool confirm_only, bool needs_rebuild) {
    const bool bios = m->bios_selectable != 0;
    // The first-time branches at the end leave this heading alone; only the rebuild and
    // confirm-only branches replace it.
    const char* heading = "Setup required";
    char text[512];
    if (needs_rebuild) {
        heading = "Rebuild required for this BIOS";
        std::snprintf(text, sizeof text,
                      tr("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                         "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS "
                         "to play now."),
                      title_of(m));
    } else if (confirm_only && kind == KIND_PSX && bios) {
        heading = "Confirm BIOS and disc";
        std::snprintf(text, sizeof text,
                      tr("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                         "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                         "were cleared from settings."),
                      title_of(m));
    } else if (confirm_only && bios) {
        heading = "Confirm BIOS and disc";
        std::snprintf(text, sizeof text,
                      tr("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                         "previous picks were cleared from settings."),
                      noun_of(m));
    } else if (confirm_only) {
        heading = "Confirm disc";
        std::snprintf(text, sizeof text,
                      tr("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                         "cleared from settings."),
                      noun_of(m));
    } else if (kind == KIND_PSX && bios) {
        std::snprintf(text, sizeof text, tr("%s needs a %s to launch. You must legally own the dumps."), title_of(m),
                      noun_of(m));
    } else if (kind == KIND_GBA && bios) {
        std::snprintf(text, sizeof text,
                      tr("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                         "below (you must legally own these dumps)."),
                      title_of(m), noun_of(m));
    } else if (kind == KIND_SNES) {
        std::snprintf(text, sizeof text,
                      tr("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                         "legally own this dump)."),
                      title_of(m), noun_of(m));
    } else if (bios) {
        std::snprintf(text, sizeof text,
                      tr("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                         "legally own these dumps)."),
                      title_of(m), noun_of(m));
    } else {
        std::snprintf(text, sizeof text,
                      tr("%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                         "this dump)."),
                      title_of(m), noun_of(m));
    }
    // The heading is translated here, while text was already translated when it was formatted and
    // must not go through tr again.
    col_text(t, LTC_ACCENT, tr(heading));
    col_wrapped(t, LTC_TEXT_DIM, text);
}

// Draws the BIOS row and passes choices to the model as requests; the mark and the status line
// then show whatever the model made of them.
void bios_step(LauncherModel* m, const LauncherTheme& t, int kind) {
    // One row per family of texts: generic, PlayStation, Game Boy Advance. The strings are stored
    // in English and translated when drawn.
    static const struct {
        const char* heading;
        const char* help;
        const char* picker;
        const char* empty;
    } kTexts[] = {
        {"1. BIOS", "Browse for a BIOS image required by this console.", "Select BIOS file", "(none selected)"},
        {"1. PlayStation BIOS (optional)",
         "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).",
         "Select PlayStation BIOS (SCPH1001.BIN)", "OpenBIOS"},
        {"1. GBA BIOS (required)",
         "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a Game Boy "
         "Advance). Setup packages do not ship a redistributable GBA BIOS.",
         "Select GBA BIOS (gba_bios.bin)", "(none selected)"},
    };
    // The row is chosen explicitly instead of using kind as an index: KIND_SNES is 3 and would lie
    // past the end of this three-row table, so it shares row 0 with KIND_OTHER.
    const auto& tx = kTexts[kind == KIND_PSX ? 1 : kind == KIND_GBA ? 2 : 0];
    gap(12);
    ImGui::TextUnformatted(tr(tx.heading));
    col_wrapped(t, LTC_TEXT_DIM, tr(tx.help));
    // The mark follows the model's bios_ok and not the path beside it, so an empty path, shown as
    // "OpenBIOS" on PlayStation, can still read OK.
    ok_mark(t, m->bios_ok != 0);
    path_text(t, m->settings.bios_path, 300, tx.empty, true);
    ImGui::SameLine();
    if (framed_button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, tx.picker, true);
    if (kind == KIND_PSX) {
        ImGui::SameLine();
        // Taken before the button because the press asks the model to change the path. The
        // disabled state, the press and the tooltip below all use this one value.
        const bool set = m->settings.bios_path[0] != 0;
        ImGui::BeginDisabled(!set);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        // An empty path is how OpenBIOS is requested; media_page's "Use OpenBIOS" button makes the
        // same call.
        if (ImGui::Button("Use OpenBIOS##setup", ImVec2(128, 32)) && set) launcher_model_request_bios_path(m, "");
        ImGui::PopStyleVar();
        ImGui::EndDisabled();
        item_tooltip(set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    // A pending rebuild is coloured as a warning even if bios_warning is not set.
    if (m->bios_status[0]) col_wrapped(t, m->bios_warning || m->bios_needs_regen ? LTC_WARN : LTC_TEXT_DIM, m->bios_status);
}

// The step number comes from media_page, since it depends on whether a BIOS step was drawn above.
// Games with more than one disc go to disc_set_step instead.
void single_media_step(LauncherModel* m, const LauncherTheme& t, int kind, int step) {
    char text[512];
    gap(12);
    std::snprintf(text, sizeof text, "%d. %s image", step, noun_of(m));
    ImGui::TextUnformatted(text);
    if (kind == KIND_PSX) {
        col_wrapped(t, LTC_TEXT_DIM,
                    tr("This game needs a .cue + .bin dump of its disc (or an official re-release image, .car). The "
                       "number of tracks matters: multitrack discs are usually Redump-formatted dumps, and a "
                       "single-track .bin or .iso cannot be turned into a multitrack one. You can dump your own disc "
                       "with the disc-dumping tool redumper."));
        link("Open redumper", kRedumperPage);
    } else {
        col_wrapped(t, LTC_TEXT_DIM,
                    tr(kind == KIND_GBA    ? "Select your verified Game Boy Advance ROM (.gba)."
                       : kind == KIND_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                           : "Select your game ROM file."));
    }
    const bool disc = m->profile && m->profile->disc_media;
    const int verdict = m->disc_check.verdict;
    // A size text of "--" counts as no usable file. On disc systems verdicts 0 and 3 also leave
    // the step open, while other systems ignore the verdict. A selected disc with a real size
    // reads OK at verdict 1 and Needed at verdict 3.
    const bool needed = !m->rom_selected || std::strcmp(m->rom_size_text, "--") == 0 ||
                        (disc && (verdict == 0 || verdict == 3));
    ok_mark(t, !needed);
    // The path is shown only while rom_selected is set, so text left in rom_path without a
    // selection is drawn as "(none selected)".
    path_text(t, m->rom_selected ? m->rom_path : "", 360, "(none selected)", false);
    ImGui::SameLine();
    char label[96], title[96];
    std::snprintf(label, sizeof label, "Browse %s##setup", noun_of(m));
    if (kind == KIND_PSX) std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", noun_of(m));
    else std::snprintf(title, sizeof title, "Select %s", noun_of(m));
    if (framed_button(label, ImVec2(128, 32))) {
        const SystemProfile* p = m->profile;
        // The profile may be null or carry no patterns. The picker is then given a null list with
        // a count of 0, never a null list with a positive count.
        const bool has = p && p->file_patterns && p->file_pattern_count > 0;
        request_file_picker(m, PICK_GAME_FILE, title, has ? p->file_patterns : nullptr, has ? p->file_pattern_count : 0,
                            p ? p->file_filter_text : nullptr, true);
    }
    if (disc) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
    // The text buffer can be reused because ImGui has already turned the step title into draw
    // data. The warning fills it only when the function returns true.
    if (kind == KIND_PSX && setup_track_image_warning(m, text, sizeof text)) col_wrapped(t, LTC_WARN, text);
}

// Draws one row per disc, with the counts read anew from the model each frame, so a disc that has
// just been picked or found shows up without any state kept here.
void disc_set_step(LauncherModel* m, const LauncherTheme& t, int step) {
    const int count = launcher_model_disc_count(m);
    const int located = launcher_model_discs_ready_count(m);
    char text[256];
    gap(12);
    std::snprintf(text, sizeof text, "%d. Disc images (%d)", step, count);
    ImGui::TextUnformatted(text);
    std::snprintf(text, sizeof text, "%d of %d located", located, count);
    col_text(t, located < count ? LTC_WARN : LTC_GOOD, text);
    ImGui::SameLine();
    col_text(t, LTC_TEXT_DIM, tr("- all discs are required."));
    ImGui::SameLine();
    col_text(t, LTC_TEXT_DIM, "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        // Wraps the tooltip at 32 times the font size, so the text block scales with the font: 512
        // pixels at size 16.
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
        ImGui::TextUnformatted(tr("This game needs a .cue + .bin dump of each disc, or an official re-release image "
                                  "(.car). A single-track .bin or .iso cannot be converted to multitrack. Redump-style "
                                  "dumps are the usual source; redumper makes one from your own disc. Always point "
                                  "Generate at the .cue when one exists."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    // Makes the child just tall enough for all rows, as it has no scrollbar: one framed row with
    // spacing per disc plus the padding at top and bottom. With 3 discs, 27-pixel rows and a
    // padding of 8 that is 3 * 27 + 16 = 97.
    const float h = float(count) * ImGui::GetFrameHeightWithSpacing() + 2.0f * st.WindowPadding.y;
    ImGui::BeginChild("##setup_discs", ImVec2(0, h), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < count; ++i) {
        // The Browse buttons share one label, so the row index has to be part of their ImGui ids;
        // without it the rows would collide.
        ImGui::PushID(i);
        const float start = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(launcher_model_disc_label(m, i));
        // Paths start 72 pixels after the row's start, whatever the length of the label, so that
        // they line up.
        ImGui::SameLine(start + 72.0f);
        // Keeps 100 pixels free on the right: 88 for the Browse button and 12 as a gap before it.
        const float area = ImGui::GetContentRegionAvail().x - 100.0f;
        char shown[260];
        if (launcher_model_disc_ready(m, i)) {
            const char* path = launcher_model_disc_path(m, i);
            elide_left(path, area, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
        } else {
            // A missing disc shows the file name the model suggests, dimmed to set it apart from a
            // located path. An empty suggestion falls back to "(not selected)" and gets no
            // tooltip.
            const char* name = launcher_model_disc_suggested_name(m, i);
            elide_left(name[0] ? name : tr("(not selected)"), area, shown, sizeof shown);
            col_text(t, LTC_TEXT_DIM, shown);
            if (name[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name);
        }
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88.0f);
        if (ImGui::Button(tr("Browse"), ImVec2(88, 0))) {
            // The request below has no argument for the slot, so the row is stored here first;
            // otherwise the pick would be tied to whichever row was used before.
            g_view.disc_slot_target = i;
            char title[96];
            std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car)", launcher_model_disc_label(m, i));
            request_file_picker(m, PICK_DISC_SLOT, title, kDiscPatterns, 5, "Disc image (.cue .bin .img .iso .car)",
                                true);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The search needs one located disc to start from and at least one still missing. In a set of
    // 4 it is enabled at 1 to 3 located, and disabled at 0 and at 4.
    const bool can_find = located >= 1 && located < count;
    ImGui::BeginDisabled(!can_find);
    if (ImGui::Button(tr("Find other discs"), ImVec2(150, 28)) && can_find) {
        const int found = launcher_model_autofill_sibling_discs(m);
        // The result goes into the model's job_status, so status_lines further down the page shows
        // it in the same frame.
        if (found > 0) std::snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", found);
        else
            std::snprintf(m->job_status, sizeof m->job_status, "%s",
                          tr("No sibling disc images found next to the one you picked -- browse for them."));
    }
    ImGui::EndDisabled();
    // Explains the disabled button only while nothing is located; with a complete set there is
    // nothing left to explain.
    if (!can_find && located == 0) item_tooltip("Pick one disc first, then this looks for the rest.");
}

// Starts the prepare job in one of two ways: from the game file already selected above when
// generate_offered is set, or else from a file asked for on the spot.
void generate_step(LauncherModel* m, const LauncherTheme& t, int kind, int step) {
    char text[256];
    gap(12);
    const char* step_title = m->generate_label && m->generate_label[0] ? m->generate_label : nullptr;
    if (step_title) std::snprintf(text, sizeof text, "%d. %s", step, step_title);
    else if (kind == KIND_PSX) std::snprintf(text, sizeof text, "%d. Generate from disc", step);
    else std::snprintf(text, sizeof text, "%d. Convert raw dump (optional)", step);
    ImGui::TextUnformatted(text);
    col_wrapped(t, LTC_TEXT_DIM,
                m->generate_help && m->generate_help[0]
                    ? m->generate_help
                    : tr(kind == KIND_PSX ? "Uses the selected disc image (.cue + track .bin files, or a single-file "
                                            ".bin/.car) with the local SDK, then verifies digests against the game "
                                            "identity. Always point Generate at the .cue when one exists."
                                          : "If your disc image is a raw dump that this game cannot boot directly, "
                                            "convert it here. Output is written next to the game."));
    // The first match wins: the game's own title, then the rebuild wording if both auto_build and
    // rebuild_game are set, then a text by system. The chosen text is shown without the
    // "##generate" suffix, which only goes into the button's id.
    const char* label = m->generate_title && m->generate_title[0]             ? m->generate_title
                        : (m->auto_build && m->rebuild_game)                  ? "Generate & rebuild\xE2\x80\xA6"
                        : kind == KIND_PSX                                    ? "Prepare disc\xE2\x80\xA6"
                                                                              : "Convert raw dump\xE2\x80\xA6";
    char button[160];
    std::snprintf(button, sizeof button, "%s##generate", label);
    if (m->generate_offered) {
        // The same "--" rule as in single_media_step, with a non-empty path as well because that
        // path is handed straight to the job. The disc verdict is not asked for here.
        const bool ready = m->rom_selected && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
        ImGui::BeginDisabled(!ready);
        const bool pressed = ImGui::Button(button, ImVec2(240, 32));
        ImGui::EndDisabled();
        if (!ready) {
            std::snprintf(text, sizeof text, tr("Select a verified %s first"), noun_of(m));
            item_tooltip(text);
        }
        if (pressed && ready) launcher_model_start_prepare_disc(m, m->rom_path);
    } else if (ImGui::Button(button, ImVec2(240, 32))) {
        // Only the file dialog differs by system. The job starts only if the dialog reports a
        // pick, which it leaves in g_view.pick_buf.
        if (kind == KIND_PSX
                ? launcher_pick_file("Select disc (.cue/.bin/.car)", kPsxDiscPrep, 3, "PlayStation disc (.cue/.bin/.car)",
                                     g_view.pick_buf, sizeof g_view.pick_buf)
                : launcher_pick_file("Select raw disc dump to convert", kDumpPatterns, 7, "Disc dump", g_view.pick_buf,
                                     sizeof g_view.pick_buf))
            launcher_model_start_prepare_disc(m, g_view.pick_buf);
    }
    // Serves both branches above: once a job runs, the wizard popup has to make way for the
    // progress modal.
    if (m->job_running) ImGui::CloseCurrentPopup();
}

void finish_row(LauncherModel* m, const LauncherTheme& t, bool confirm_only) {
    const bool bios = m->bios_selectable != 0;
    // When generation is mandatory there is no button to press: the setup finishes by itself in
    // the first frame in which the model allows it. An exit code of 3 holds this back. Nothing is
    // drawn in this branch, and media_page takes that into account when it places Quit.
    if (m->generate_required) {
        if (launcher_model_can_finish_setup(m) && m->exit_code != 3) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        return;
    }
    const char* label = confirm_only && bios ? "Confirm BIOS and disc" : confirm_only ? "Confirm disc"
                                                                                      : "Continue to launcher";
    const bool can = launcher_model_can_finish_setup(m) != 0;
    ImGui::BeginDisabled(!can);
    const bool pressed = ImGui::Button(tr(label), ImVec2(220, 34));
    ImGui::EndDisabled();
    if (!can) {
        // Reasons are tried in order and only the first one is shown, so a missing file hides a
        // BIOS problem until a file is picked. If none of them fits, why stays empty and the
        // button has no tooltip.
        char why[160] = "";
        const bool disc = m->profile && m->profile->disc_media;
        if (!m->rom_selected || !m->rom_path[0]) std::snprintf(why, sizeof why, tr("Select a %s first"), noun_of(m));
        else if (m->job_running) std::snprintf(why, sizeof why, "%s", tr("Wait for the current job to finish"));
        else if (bios && m->bios_needs_regen)
            std::snprintf(why, sizeof why, "%s", tr("Generate & rebuild with this BIOS first, or switch to OpenBIOS"));
        else if (bios && !m->bios_ok) std::snprintf(why, sizeof why, "%s", tr("BIOS check required"));
        else if (m->netplay_available && disc && !m->disc_check.netplay_ok)
            std::snprintf(why, sizeof why, "%s", tr("Disc mount / track layout not accepted"));
        if (why[0]) item_tooltip(why);
    }
    if (pressed && can) {
        launcher_model_finish_setup(m);
        ImGui::CloseCurrentPopup();
    }
    (void)t;
}

// Puts the page together from the model's state: heading, BIOS, media, generation, messages and
// the button row. Each part that applies takes the next step number.
void media_page(LauncherModel* m, const LauncherTheme& t, int kind) {
    const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
    const bool needs_rebuild = launcher_model_setup_needs_bios_regen(m) != 0;
    const bool generation = m->prepare_disc || m->prepare_generate;
    const bool bios = m->bios_selectable != 0;
    media_heading(m, t, kind, confirm_only, needs_rebuild);
    if (bios) bios_step(m, t, kind);
    // With a BIOS step the numbers run 1 BIOS, 2 media, 3 generate; without it media is 1 and
    // generate is 2. The heading in bios_step has its "1." written into the text.
    const int media_step = bios ? 2 : 1;
    if (launcher_model_disc_count(m) > 1) disc_set_step(m, t, media_step);
    else single_media_step(m, t, kind, media_step);
    // A build that only needs its picks confirmed skips generation, even if the game supports it.
    if (!confirm_only && generation) generate_step(m, t, kind, media_step + 1);
    status_lines(m, t);
    gap(14);
    if (m->toolchain_step) {
        if (ImGui::Button(tr("Back"), ImVec2(100, 34))) {
            // Going back also withdraws an earlier "Skip for now", so the toolchain page can offer
            // the update again, and clears both messages so that they do not turn up there.
            m->setup_step = 0;
            m->toolchain_update_skipped = 0;
            m->job_error[0] = '\0';
            m->job_status[0] = '\0';
        }
        ImGui::SameLine();
    }
    // This row offers the rebuild only when generate_step was not drawn above. If that step is on
    // the page its own button does the rebuild, and finish_row is used even though needs_rebuild
    // is set.
    if (needs_rebuild && (confirm_only || !generation)) {
        // A null blocker means that the rebuild may start; otherwise the string is the reason,
        // used both to disable the button and as its tooltip.
        const char* blocker = launcher_model_setup_bios_regen_blocker(m);
        ImGui::BeginDisabled(blocker != nullptr);
        if (ImGui::Button(tr("Generate & rebuild"), ImVec2(220, 34)) && !blocker) launcher_model_setup_start_bios_regen(m);
        ImGui::EndDisabled();
        if (blocker) item_tooltip(blocker);
        ImGui::SameLine();
        if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
        item_tooltip("Play now with the bundled OpenBIOS (no rebuild).");
    } else {
        finish_row(m, t, confirm_only);
    }
    // With generate_required finish_row draws no button, so there is nothing for Quit to sit
    // beside and the call is left out, unless a rebuild is needed.
    if (!m->generate_required || needs_rebuild) ImGui::SameLine();
    if (ImGui::Button(tr("Quit"), ImVec2(100, 34))) m->exit_code = 2;
}

}  // namespace

bool setup_track_image_warning(const LauncherModel* m, char* out, size_t size) {
    if (!m->rom_selected) return false;
    const char* dot = std::strrchr(m->rom_path, '.');
    const char* slash = std::strrchr(m->rom_path, '/');
    // A dot before the last slash belongs to a folder: "/games/v1.2/disc" has no extension,
    // although strrchr finds a dot.
    if (!dot || (slash && dot < slash)) return false;
    std::string ext = dot + 1;
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "bin" && ext != "img") return false;
    // The message is given dot and not ext, so it shows the extension as the file has it, for
    // example ".BIN".
    std::snprintf(out, size,
                  tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                     "are handled correctly."),
                  dot);
    return true;
}

// Searches the label for known names in any case, in the order PlayStation, Game Boy Advance,
// Super Nintendo. "Super Nintendo (SNES)" gives KIND_SNES, and a null or unknown label gives
// KIND_OTHER.
int wizard_system_kind(const char* label) {
    if (contains_nocase(label, "PLAYSTATION") || contains_nocase(label, "psx") || contains_nocase(label, "ps1"))
        return KIND_PSX;
    if (contains_nocase(label, "GAME BOY ADVANCE") || contains_nocase(label, "gba")) return KIND_GBA;
    if (contains_nocase(label, "SUPER NINTENDO") || contains_nocase(label, "snes")) return KIND_SNES;
    return KIND_OTHER;
}

// Only draws the job state that the caller has just polled; it offers no button, so the job cannot
// be cancelled from here.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& t) {
    const char* name = "Setup progress";
    // Opened only if it is not open yet, because this runs every frame and a popup should be
    // opened once.
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    // The pivot of 0.5 centres the window on that point, and setting it every frame keeps it
    // centred as its height follows the text.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    // EndPopup may only be called when this returned true, hence the early return.
    if (!ImGui::BeginPopupModal(name, nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize))
        return;
    col_text(t, LTC_ACCENT,
             m->job_title[0] ? m->job_title : m->generate_title && m->generate_title[0] ? m->generate_title : "Setup");
    char text[256];
    std::snprintf(text, sizeof text, tr("Please wait \xE2\x80\x94 %s is working. Do not close this window."),
                  title_of(m));
    col_wrapped(t, LTC_TEXT_DIM, text);
    gap(14);
    const char* status = m->job_status;
    // The match is case-sensitive and looks for English words: "WARNING" must start the status,
    // while the other two may stand anywhere in it.
    const bool warn = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") ||
                      std::strstr(status, "DO NOT");
    col_wrapped(t, warn ? LTC_WARN : LTC_ACCENT, status[0] ? status : "Working\xE2\x80\xA6");
    gap(8);
    // A negative progress means that the amount is unknown, and the bar then shows job_spinner
    // instead: 0.25 fills a quarter, -1 follows the spinner. The empty overlay hides ImGui's own
    // percentage.
    ImGui::ProgressBar(m->job_progress >= 0.0f ? m->job_progress : m->job_spinner, ImVec2(-1, 14), "");
    if (m->job_error[0]) {
        gap(8);
        col_wrapped(t, LTC_WARN, m->job_error);
    }
    ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& t) {
    // A running job gets past this test even with the setup closed, so it is still polled and its
    // progress shown.
    if (!m->generate_block_present || (!m->setup_open && !m->job_running)) return;
    // Polled before job_running is read, because the poll may end the job; the wizard can then
    // return in the same frame.
    launcher_model_poll_prepare_disc(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, t);
        return;
    }
    // Needed again after the poll: a job that ran with the setup closed may just have ended, and
    // the wizard must not open because of it.
    if (!m->setup_open) return;
    const char* name = "First-run setup";
    if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // A picker opened from the wizard is drawn inside this modal in place of the page, and the
    // window widens from 640 to 720 for it.
    const bool picker = g_view.rom_picker.open && g_view.rom_picker.in_wizard;
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(picker ? 720.0f : 640.0f, 0));
    // Height follows the content but stops at 92% of the work area, about 993 pixels of 1080, so a
    // long page stays on screen.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * 0.92f));
    if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) return;
    // A wrap position of 0 wraps at the window's right edge. It has to be popped before EndPopup,
    // whichever content was drawn.
    ImGui::PushTextWrapPos(0.0f);
    if (picker) {
        draw_builtin_rom_picker_contents(m, t, false);
    } else {
        const int kind = wizard_system_kind(m->system_label);
        // The toolchain page needs both conditions; a game without that step goes straight to the
        // media page whatever setup_step holds.
        if (m->toolchain_step && m->setup_step == 0) toolchain_page(m, t);
        else media_page(m, t, kind);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}
