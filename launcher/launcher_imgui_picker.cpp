// Every file choice that leads to a model change goes through request_file_picker: the desktop's
// own dialog when there is one, else (or when TESSEL_UI_BUILTIN_FILE_PICKER asks for it) a
// folder browser drawn inside the launcher, which hands the chosen path to the same operation.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"

namespace fs = std::filesystem;


namespace {

// request_bios_picker passes the length of this array as a literal 2 and spells the extensions out
// in its label, so a new pattern has to be added in all three places.
const char* const kBiosPatterns[] = {"*.bin", "*.rom"};

// One row of the listing. The type is stored when the folder is read, so sorting and drawing need
// no further disk queries.
struct PickerEntry {
    fs::path path;
    bool folder;
};

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Works byte by byte. The cast to unsigned char matters because std::tolower is undefined for
// negative values, which a plain char can hold in non-ASCII names.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Null and empty paths give false, so an SDL_getenv result can be passed straight in. The
// error_code overload turns a filesystem failure into false instead of an exception.
bool regular_file(const char* path) {
    std::error_code ec;
    return path && path[0] && fs::is_regular_file(path, ec);
}

bool directory(const char* path) {
    std::error_code ec;
    return path && path[0] && fs::is_directory(path, ec);
}

// Cuts text that does not fit to size - 1 bytes and always terminates it.
void copy(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Clears the selection along with the message, because both belong to the folder being left.
void enter_folder(const std::string& folder) {
    copy(g_view.rom_picker.folder, sizeof g_view.rom_picker.folder, folder);
    g_view.rom_picker.selected[0] = '\0';
    g_view.rom_picker.error[0] = '\0';
}

// Gives an empty string when the working directory cannot be read.
std::string cwd() {
    std::error_code ec;
    return fs::current_path(ec).string();
}

}  // namespace

// Unset, empty, "0", "false" and "FALSE" leave the desktop dialog in charge; another value, such
// as "1", forces the built-in browser.
bool builtin_picker_forced() {
    const char* v = SDL_getenv("TESSEL_UI_BUILTIN_FILE_PICKER");
    if (!v || !v[0]) return false;
    return std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0 && std::strcmp(v, "FALSE") != 0;
}

// Common end point of both pickers: the kind recorded when the request was made decides which part
// of the model receives the path.
void deliver_picked_path(LauncherModel* m, BuiltinPickerKind kind, const char* path) {
    if (!m) return;
    switch (kind) {
    case PICK_BIOS:
        launcher_model_request_bios_path(m, path);
        break;
    case PICK_TOOLCHAIN_ZIP:
        std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
        m->job_error[0] = '\0';
        break;
    // The slot number travels through g_view because the request carries just a kind. It is set
    // back to -1 after use, so one request fills one slot; with no slot pending the path is
    // dropped.
    case PICK_DISC_SLOT:
        if (g_view.disc_slot_target >= 0) {
            launcher_model_set_disc_path(m, g_view.disc_slot_target, path);
            g_view.disc_slot_target = -1;
        }
        break;
    default:
        launcher_model_set_rom(m, path);
        break;
    }
}

// With the desktop dialog the path has been delivered when this returns. With the built-in browser
// this merely opens it, and delivery follows in a later frame, so callers can't rely on the model
// having changed yet.
void request_file_picker(LauncherModel* m, BuiltinPickerKind kind, const char* title, const char* const* patterns,
                         int count, const char* filter, bool in_wizard) {
    if (builtin_picker_forced() || !launcher_native_file_picker_available()) {
        open_builtin_file_picker(m, kind, title, patterns, count, filter, in_wizard);
        return;
    }
    // A result of 1 means pick_buf holds a path and 0 ends the request with no change. Other
    // results fall back to the built-in browser, so the user still gets a way to choose.
    const int r = launcher_try_pick_file(title, patterns, count, filter, g_view.pick_buf, sizeof g_view.pick_buf);
    if (r == 1) deliver_picked_path(m, kind, g_view.pick_buf);
    else if (r != 0) open_builtin_file_picker(m, kind, title, patterns, count, filter, in_wizard);
}

void request_bios_picker(LauncherModel* m, const char* title, bool in_wizard) {
    request_file_picker(m, PICK_BIOS, title, kBiosPatterns, 2, "BIOS image (.bin .rom)", in_wizard);
}

// Starts from a fresh BuiltinRomPicker, so no selection, message or pattern survives from an
// earlier use, then works out where browsing should begin.
void open_builtin_file_picker(LauncherModel* m, BuiltinPickerKind kind, const char* title,
                              const char* const* patterns, int count, const char* filter, bool in_wizard) {
    g_view.rom_picker = BuiltinRomPicker{};
    g_view.rom_picker.open = true;
    g_view.rom_picker.in_wizard = in_wizard;
    g_view.rom_picker.kind = kind;
    const char* fallback = kind == PICK_BIOS ? "Select BIOS file" : kind == PICK_TOOLCHAIN_ZIP ? "Select toolchain zip"
                                                                                               : "Select game file";
    copy(g_view.rom_picker.title, sizeof g_view.rom_picker.title, title && title[0] ? title : fallback);
    for (int i = 0; patterns && i < count; ++i)
        if (patterns[i]) g_view.rom_picker.patterns.emplace_back(patterns[i]);
    if (filter) g_view.rom_picker.filter = filter;

    // May end up holding a file or a folder. The current choice for this kind comes first, then
    // the disc hint for game files, then the folder of RECOMP_APPIMAGE_PATH, HOME and the working
    // directory. PICK_DISC_SLOT has no earlier choice here and goes straight to the folders.
    std::string start;
    if (m && kind == PICK_BIOS && regular_file(m->settings.bios_path)) start = m->settings.bios_path;
    else if (m && kind == PICK_TOOLCHAIN_ZIP && regular_file(m->toolchain_zip_path)) start = m->toolchain_zip_path;
    else if (m && kind == PICK_GAME_FILE && m->rom_selected && regular_file(m->rom_path)) start = m->rom_path;
    else if (kind == PICK_GAME_FILE && regular_file(SDL_getenv("RECOMP_DISC_HINT"))) start = SDL_getenv("RECOMP_DISC_HINT");
    if (start.empty()) {
        const char* appimage = SDL_getenv("RECOMP_APPIMAGE_PATH");
        if (appimage && appimage[0]) {
            const std::string folder = fs::path(appimage).parent_path().string();
            if (directory(folder.c_str())) start = folder;
        }
    }
    if (start.empty()) {
        const char* home = SDL_getenv("HOME");
        start = home ? home : cwd();
    }
    // A file is split in two: "/games/a.bin" preselects the whole path and opens "/games".
    std::string folder = start;
    if (regular_file(start.c_str())) {
        copy(g_view.rom_picker.selected, sizeof g_view.rom_picker.selected, start);
        folder = fs::path(start).parent_path().string();
    }
    // Also catches a bare file name such as "a.bin", whose parent path is empty, and a HOME that
    // does not exist.
    if (!directory(folder.c_str())) folder = cwd();
    copy(g_view.rom_picker.folder, sizeof g_view.rom_picker.folder, folder);
    g_view.rom_picker.focus_file_field = true;
}

// Compares without regard to case, and accepts every name when no patterns were given. A star is
// understood at the start of a pattern: "*.BIN" becomes the ending ".bin" and matches "Game.bin".
// A star elsewhere is compared as an ordinary character.
bool builtin_picker_matches(const fs::path& path) {
    if (g_view.rom_picker.patterns.empty()) return true;
    const std::string name = lower(path.filename().string());
    for (const std::string& raw : g_view.rom_picker.patterns) {
        const std::string p = lower(raw);
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            const std::string tail = p.substr(1);
            // The length test comes first because the unsigned subtraction would wrap for a name
            // shorter than the ending.
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        } else if (p == name) {
            return true;
        }
    }
    return false;
}

// Draws one frame and acts on its clicks. Pass standalone when the contents sit in a popup of
// their own, since closing then has to end that popup as well as clear pk.open.
void draw_builtin_rom_picker_contents(LauncherModel* m, const LauncherTheme& t, bool standalone) {
    BuiltinRomPicker& pk = g_view.rom_picker;
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_ACCENT));
    ImGui::TextUnformatted(pk.title);
    ImGui::PopStyleColor();
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_TEXT_DIM));
    ImGui::TextUnformatted(tr("Built-in browser (no desktop file-picker service required)"));
    if (!pk.filter.empty()) ImGui::Text("%s %s", tr("Showing:"), pk.filter.c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    // Enter just checks the folder and updates the message; the listing below reads the same
    // buffer whether or not Enter was pressed.
    if (ImGui::InputText("##builtin_folder", pk.folder, sizeof pk.folder, ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (directory(pk.folder)) pk.error[0] = '\0';
        else copy(pk.error, sizeof pk.error, tr("That folder does not exist or cannot be opened."));
    }
    // A relative folder with a single component has no parent, so the click then does nothing. At
    // the root the parent is the root itself.
    if (ImGui::Button(tr("Up"), ImVec2(82, 30))) {
        const std::string parent = fs::path(pk.folder).parent_path().string();
        if (!parent.empty()) enter_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Home"), ImVec2(82, 30))) {
        if (const char* home = SDL_getenv("HOME")) enter_folder(home);
    }

    // The folder is listed afresh every frame, so it follows what is typed.
    std::vector<PickerEntry> entries;
    std::error_code ec;
    // With skip_permission_denied an unreadable folder lists as empty instead of setting ec. Other
    // failures reach the message below, which leaves an earlier message in place.
    fs::directory_iterator it(pk.folder[0] ? pk.folder : "", fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        if (!pk.error[0]) copy(pk.error, sizeof pk.error, tr("Unable to open this folder."));
    } else {
        for (fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            // Links and unclear types are resolved through fs::status, so a link to a folder can
            // be entered like the folder itself. Entries that still fail are left out.
            fs::file_type type = it->symlink_status(e2).type();
            if (e2 || type == fs::file_type::none || type == fs::file_type::unknown || type == fs::file_type::symlink) {
                type = fs::status(it->path(), e2).type();
                if (e2) continue;
            }
            const bool folder = type == fs::file_type::directory;
            // Folders skip the pattern test, otherwise there would be no way to browse down to a
            // matching file.
            if (folder || builtin_picker_matches(it->path())) entries.push_back({it->path(), folder});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const PickerEntry& a, const PickerEntry& b) {
        if (a.folder != b.folder) return a.folder;
        return lower(a.path.filename().string()) < lower(b.path.filename().string());
    });

    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), ImGuiChildFlags_Borders);
    for (const PickerEntry& e : entries) {
        const std::string full = e.path.string();
        // ImGui shows the part before "##" and uses the whole label as the ID, so the full path
        // keeps rows apart.
        const std::string label =
            (e.folder ? std::string("[Folder] ") : std::string()) + e.path.filename().string() + "##" + full;
        const bool highlighted = !e.folder && full == pk.selected;
        if (ImGui::Selectable(label.c_str(), highlighted, ImGuiSelectableFlags_AllowDoubleClick)) {
            if (e.folder) {
                // Safe inside the loop because entries is a local copy; the new folder is listed
                // in the next frame.
                enter_folder(full);
            } else {
                copy(pk.selected, sizeof pk.selected, full);
                pk.error[0] = '\0';
            }
        }
    }
    ImGui::EndChild();

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr("File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // Focus goes to the next widget, so this must stay directly before the input field. Clearing
    // the flag keeps it from grabbing focus every frame.
    if (pk.focus_file_field) {
        ImGui::SetKeyboardFocusHere();
        pk.focus_file_field = false;
    }
    ImGui::InputText("##builtin_file", pk.selected, sizeof pk.selected);
    if (pk.error[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, LTC_WARN));
        ImGui::TextWrapped("%s", pk.error);
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::Button(tr("Use selected file"), ImVec2(180, 34))) {
        // Checked again here because the field can be typed into freely, bypassing the filtered
        // list.
        if (regular_file(pk.selected) && builtin_picker_matches(pk.selected)) {
            // Copied before delivery, so the path stays valid even if handling it opens the picker
            // again and resets pk.
            const std::string chosen = pk.selected;
            pk.open = false;
            if (standalone) ImGui::CloseCurrentPopup();
            deliver_picked_path(m, pk.kind, chosen.c_str());
        } else {
            copy(pk.error, sizeof pk.error,
                 tr(pk.kind == PICK_BIOS            ? "Select an existing BIOS image (.bin / .rom)."
                    : pk.kind == PICK_TOOLCHAIN_ZIP ? "Select an existing toolchain .zip archive."
                                                    : "Select an existing file matching this game's file types."));
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) {
        pk.open = false;
        if (standalone) ImGui::CloseCurrentPopup();
    }
}
