// The Mods view's two pages: installed packages with their detail pane (versions, removal and, for
// a provider without feature slots, package options), and the features of the selected package
// versions with their options, owner files and validation. Everything goes through the mod
// provider; nothing is saved here, and Play commits the provider's plan.
#include <imgui.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_files.h"
#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// Takes the theme from g_view, which must be set before either page is drawn. The text is not a
// format string, so percent signs in a mod's name are harmless.
void coloured(int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void coloured_wrapped(int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(*g_view.th, role));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// The one status line both pages show. A newer message replaces the older one, and text longer
// than the field is cut.
void set_status(LauncherModel* m, const char* text) { std::snprintf(m->mod_status, sizeof m->mod_status, "%s", text); }

// A change the provider took: it waits in the pending plan for Play, which commits it, and the
// page says so (closing without Play drops it).
void pending_change(LauncherModel* m, const char* text = "Changes apply when you press PLAY.") {
    // This file only ever sets the flag and does not clear it, so a later error message leaves
    // earlier accepted changes pending.
    set_status(m, text);
    m->mods_pending = 1;
}

void mod_result(LauncherModel* m, bool ok);

// Copes with a missing provider, a missing error callback and a null or empty text by using a
// general message.
void provider_error(LauncherModel* m) {
    const RecompLauncherCModProvider* p = m->mods;
    const char* e = p && p->error ? p->error(p->user) : nullptr;
    set_status(m, e && e[0] ? e : "The mod operation failed.");
}

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 text stay intact. Accented
// letters therefore still compare by case.
void lower_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// Callers often pass "callback present && call succeeded", so a callback the provider lacks is
// reported like a failed operation.
void mod_result(LauncherModel* m, bool ok) {
    if (ok) pending_change(m);
    else provider_error(m);
}

// Takes copies because both strings are folded in place. An empty needle matches everything.
bool contains_folded(std::string hay, std::string needle) {
    lower_ascii(hay);
    lower_ascii(needle);
    return hay.find(needle) != std::string::npos;
}

// A manifest's link opens only as a web page.
void link_to(const char* label, const char* url) {
    // A link of another kind is still drawn and its tooltip still shows the address, but clicking
    // it does nothing.
    if (ImGui::TextLink(label) && mod_link_openable(url)) {
        // The shell handler is optional in ImGui; without one the click has no effect.
        if (ImGuiPlatformIO& io = ImGui::GetPlatformIO(); io.Platform_OpenInShellFn)
            io.Platform_OpenInShellFn(ImGui::GetCurrentContext(), url);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

const char* package_extension(const RecompLauncherCModProvider* p) {
    return p->package_extension && p->package_extension[0] ? p->package_extension : ".zezuru";
}
const char* package_description(const RecompLauncherCModProvider* p) {
    return p->package_description && p->package_description[0] ? p->package_description
                                                                : "Kestrovan mod package (.zezuru)";
}

void install_action(LauncherModel* m) {
    const RecompLauncherCModProvider* p = m->mods;
    // Has to outlive the dialog call, because patterns[0] points into it. An extension of ".abc"
    // gives "*.abc".
    const std::string pattern = std::string("*") + package_extension(p);
    const char* patterns[1] = {pattern.c_str()};
    char path[1024] = "";
    // Cancelling leaves the status and the pending plan as they were.
    if (!launcher_pick_file("Install Mod Package", patterns, 1, package_description(p), path, sizeof path)) return;
    if (p->install && p->install(p->user, path)) pending_change(m, "Package installed. Changes apply when you press PLAY.");
    else provider_error(m);
}

// Without an address there is no line at all; without a name the link reads "Project page".
void source_line(const char* name, const char* url) {
    if (!url[0]) return;
    coloured(LTC_TEXT_DIM, "Source: ");
    ImGui::SameLine(0, 0);
    link_to(name[0] ? name : "Project page", url);
}

// The choice combo of both pages: `get` fills choice `i` of the option.
template <typename Get>
bool choice_combo(const RecompLauncherCModOption& o, char* value, Get get) {
    // Label at the left, control at x 260 and 230 wide. The integer and text editors use the same
    // figures, so the options line up in columns.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
    // Starts as the raw value, so a value that matches no choice, or whose choice cannot be read,
    // still shows in the closed combo.
    std::string preview = o.value;
    for (int i = 0; i < o.choice_count; ++i) {
        RecompLauncherCModChoice c;
        // Cleared before the call so that fields the provider leaves unset read as empty strings.
        // The other provider records on these pages are cleared for the same reason.
        std::memset(&c, 0, sizeof c);
        if (get(i, &c) && std::strcmp(c.value, o.value) == 0) {
            preview = c.label[0] ? c.label : c.value;
            break;
        }
    }
    bool changed = false;
    if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (int i = 0; i < o.choice_count; ++i) {
            RecompLauncherCModChoice c;
            std::memset(&c, 0, sizeof c);
            // Skips before PushID, which keeps PushID and PopID paired.
            if (!get(i, &c)) continue;
            ImGui::PushID(i);
            const bool current = std::strcmp(c.value, o.value) == 0;
            if (ImGui::Selectable(c.label, current)) {
                // Stores the choice's value, not its label. The caller's buffer must hold at least
                // 128 bytes; the same holds for bool_option and the integer editor.
                std::snprintf(value, 128, "%s", c.value);
                changed = true;
            }
            if (current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return changed;
}

// Only the exact text "true" counts as on, so "TRUE" or "1" shows an empty box. The result is true
// only on the frame of the click.
bool bool_option(const RecompLauncherCModOption& o, char* value) {
    bool on = std::strcmp(o.value, "true") == 0;
    if (!ImGui::Checkbox(o.label, &on)) return false;
    std::snprintf(value, 128, "%s", on ? "true" : "false");
    return true;
}

// Prints a heading when the group differs from the previous option's, with `last` carried by the
// caller through its loop. Options of one group must therefore follow each other: A, B, A would
// print three headings.
void group_heading(std::string& last, const char* group, const char* empty_name) {
    if (last == group) return;
    last = group;
    ImGui::Spacing();
    coloured(LTC_ACCENT, group[0] ? group : empty_name);
    ImGui::Separator();
}

// Decides how both pages behave. The features page draws only when this holds and then calls these
// callbacks without further checks; the packages page hides its own enable box and options when it
// holds. Removing a callback from this test would allow a null call there.
bool has_feature_slots(const RecompLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

}  // namespace

bool mod_link_openable(const char* url) {
    if (!url) return false;
    std::string s(url);
    lower_ascii(s);
    return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0;
}

// Searches the fields joined by single spaces, so a query may run across two of them: name "Sky"
// with id "abc" is found by "sky abc". No query matches everything.
bool mod_text_matches(const char* query, const RecompLauncherCModPackage& pkg) {
    if (!query || !query[0]) return true;
    const std::string hay = std::string(pkg.name) + " " + pkg.id + " " + pkg.author + " " + pkg.description;
    return contains_folded(hay, query);
}

// Clamps, then rounds down to a whole number of steps counted from the minimum. With minimum 3,
// maximum 20 and step 5, 17 becomes 13, and 20 becomes 18, because the maximum itself is not on
// that grid. A step below 1 acts as 1.
long long mod_integer_commit(long long value, long long minimum, long long maximum, long long step) {
    if (step < 1) step = 1;
    // std::clamp needs its lower bound not to exceed the upper one. If maximum lies below minimum,
    // the result is minimum.
    value = std::clamp(value, minimum, std::max(minimum, maximum));
    return value - (value - minimum) % step;
}

long long mod_integer_parse(const char* text, long long minimum) {
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Overflow and trailing characters both give the minimum: "12x" is not read as 12.
    if (errno != 0 || (end && *end)) return minimum;
    return v;
}

// Empty pieces are dropped and spaces are kept, so "*.bin,,*.iso" gives two patterns. Null gives
// an empty list.
std::vector<std::string> split_resource_patterns(const char* text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Draws the author text in pieces on one line and turns the names found in the link list into
// links. For "Alpha & Beta" with a link for Beta, "Alpha & " is drawn dim and "Beta" as a link.
void draw_linkified_mod_author(const char* author, const RecompLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme&) {
    if (!author || !author[0]) return;
    coloured(LTC_TEXT_DIM, "by: ");
    ImGui::SameLine(0, 0);
    if (link_count < 1) {
        coloured(LTC_TEXT_DIM, author);
        return;
    }
    const std::string text = author;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t best = std::string::npos;
        int which = -1;
        // Finds the link name that occurs earliest from pos on. At most eight links are
        // considered, whatever link_count says, and on a tie the one listed first wins.
        for (int i = 0; i < link_count && i < 8; ++i) {
            // An empty name would match at pos with length zero, and the outer loop would never
            // move forward.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = text.find(links[i].name, pos);
            if (at != std::string::npos && at < best) {
                best = at;
                which = i;
            }
        }
        if (!first) ImGui::SameLine(0, 0);
        first = false;
        // No further name occurs, so the rest is drawn in one piece and the loop ends.
        if (which < 0) {
            coloured(LTC_TEXT_DIM, text.substr(pos).c_str());
            return;
        }
        if (best > pos) {
            coloured(LTC_TEXT_DIM, text.substr(pos, best - pos).c_str());
            ImGui::SameLine(0, 0);
        }
        ImGui::PushID(which);
        link_to(links[which].name, links[which].url);
        ImGui::PopID();
        pos = best + std::strlen(links[which].name);
    }
}

// Edits a number that reaches `out` only once it is committed; the result is true on that frame
// alone. While the user types, the value lives in a static map, because the option is read afresh
// from the provider on each frame.
bool draw_mod_integer_option(const RecompLauncherCModOption& o, char* out) {
    struct Edit {
        long long value;
        std::string synced;
    };
    static std::map<ImGuiID, Edit> edits;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
    // The id also depends on the caller's PushID(o.id), which gives options with different ids
    // separate entries in the map.
    const ImGuiID id = ImGui::GetID("##integer");
    const long long parsed = mod_integer_parse(o.value, o.minimum);
    auto it = edits.find(id);
    // The starting synced text differs from any ordinary option value, so the branch below loads
    // the real value on the first frame.
    if (it == edits.end()) it = edits.emplace(id, Edit{0, std::string("\x01")}).first;
    Edit& e = it->second;
    // Reloads only when the provider's text has changed since the last sync. Reloading on every
    // frame would wipe a half-typed number.
    if (e.synced != o.value) {
        e.value = std::clamp<long long>(parsed, o.minimum, std::max(o.minimum, o.maximum));
        e.synced = o.value;
    }
    long long step = o.step < 1 ? 1 : o.step;
    const bool changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &e.value, &step, &step);
    // A typed number commits when the field is left after an edit. A change reported while the
    // widget is not active commits at once.
    const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
    if (!commit) return false;
    // Typing may leave any number, so range and step are applied here before it goes out.
    e.value = mod_integer_commit(e.value, o.minimum, o.maximum, o.step);
    std::snprintf(out, 128, "%lld", e.value);
    // Remembers what was sent. If the provider takes it, its text matches and nothing reloads. If
    // it refuses 15 and still reports 10, the texts differ on the next frame and the field goes
    // back to 10.
    e.synced = out;
    return true;
}

// Reports a text once, when the field is left after an edit. `owner` is the id of the field being
// edited and 0 when there is none.
bool draw_mod_text_option(const RecompLauncherCModOption& o, char* out, size_t size) {
    static ImGuiID owner = 0;
    static char edit[128] = "";
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
    const ImGuiID id = ImGui::GetID("##text");
    // A field that is not being edited is refilled from the option on each frame, so changes made
    // by the provider show up. The refill stops while the field is the owner.
    if (owner != id) std::snprintf(edit, sizeof edit, "%s", o.value);
    ImGui::InputText("##text", edit, sizeof edit);
    if (ImGui::IsItemActivated()) owner = id;
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::snprintf(out, size, "%s", edit);
        owner = 0;
        return true;
    }
    // Leaving without an edit reports nothing, but ownership has to end so that the field follows
    // the provider again.
    if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Installed packages.

namespace {

void draw_version_and_remove(LauncherModel* m, const RecompLauncherCModPackage& pkg) {
    const RecompLauncherCModProvider* p = m->mods;
    // The version list needs all three callbacks and more than one installed version; with just
    // one there is nothing to switch to.
    if (p->version_count && p->version_get && p->select && p->version_count(p->user, pkg.id) > 1) {
        ImGui::SameLine();
        ImGui::SetNextItemWidth(170);
        if (ImGui::BeginCombo("##mod_version", pkg.version)) {
            const int n = p->version_count(p->user, pkg.id);
            for (int i = 0; i < n; ++i) {
                RecompLauncherCModVersion v;
                std::memset(&v, 0, sizeof v);
                if (!p->version_get(p->user, pkg.id, i, &v)) continue;
                ImGui::PushID(i);
                // The provider makes the switch, and the combo's preview shows it once the package
                // is read again on the next frame.
                if (ImGui::Selectable(v.version, v.selected != 0)) mod_result(m, p->select(p->user, pkg.id, v.version));
                if (v.selected) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
    }
    if (pkg.removable) {
        ImGui::SameLine();
        // OpenPopup and BeginPopupModal must use the same text in the same id scope. The modal
        // call runs on every frame and draws only after the popup has been opened.
        if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
        if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextWrapped("Remove %s %s from this installation?", pkg.name, pkg.version);
            if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
            ImGui::SameLine();
            if (ImGui::Button("Remove", ImVec2(110, 0))) {
                if (p->remove && p->remove(p->user, pkg.id, pkg.version)) {
                    // The list gets shorter, so the selection moves up one place, from 3 to 2 for
                    // example, while 0 stays. This keeps the index inside the list when its last
                    // entry was removed.
                    if (m->mod_package_selected > 0) --m->mod_package_selected;
                } else {
                    provider_error(m);
                }
                // Closes after a failure too; the reason is then in the status line of the page.
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
}

void draw_package_options(LauncherModel* m, const RecompLauncherCModPackage& pkg) {
    const RecompLauncherCModProvider* p = m->mods;
    std::string last;
    for (int i = 0; i < pkg.option_count; ++i) {
        RecompLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (!p->option_get || !p->option_get(p->user, pkg.id, i, &o)) continue;
        if (m->mod_search[0]) {
            // A copy of the package with the option's label and texts put in place of the name and
            // description, so the package search can be reused. Id and author stay, so a query
            // that matches either of them keeps the options visible.
            RecompLauncherCModPackage probe = pkg;
            std::snprintf(probe.name, sizeof probe.name, "%s", o.label);
            const std::string text = std::string(o.description) + " " + o.group;
            std::snprintf(probe.description, sizeof probe.description, "%s", text.c_str());
            if (!mod_text_matches(m->mod_search, probe)) continue;
        }
        group_heading(last, o.group, "General");
        ImGui::PushID(o.id);
        char value[128];
        std::snprintf(value, sizeof value, "%s", o.value);
        bool changed = false;
        // Kinds 0, 1 and 3 have their own editors; every other kind is edited as an integer. The
        // editors write to `value` only when they report a change.
        if (o.kind == 0) changed = bool_option(o, value);
        else if (o.kind == 1)
            changed = choice_combo(o, value, [&](int k, RecompLauncherCModChoice* c) {
                return p->choice_get && p->choice_get(p->user, pkg.id, o.id, k, c);
            });
        else if (o.kind == 3) changed = draw_mod_text_option(o, value, sizeof value);
        else changed = draw_mod_integer_option(o, value);
        if (o.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", o.description);
        if (changed) mod_result(m, p->set_option && p->set_option(p->user, pkg.id, o.id, value));
        ImGui::PopID();
    }
}

}  // namespace

// Needs only package_count and package_get; the remaining callbacks are checked where they are
// used. The list and the detail pane share mod_package_selected, so a click in the list shows in
// the pane on the same frame.
void draw_mod_packages(LauncherModel* m, const LauncherTheme& t) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!p || !p->package_count || !p->package_get) return;
    const bool feature_mode = has_feature_slots(p);
    char install[64];
    std::snprintf(install, sizeof install, "%s %s", tr("Install"), package_extension(p));
    if (ImGui::Button(install)) install_action(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    // Edits the model's own buffer, which the features page uses as well, so a query carries over
    // between the two pages.
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
    if (m->mod_status[0]) {
        ImGui::SameLine();
        coloured(LTC_WARN, m->mod_status);
    }
    ImGui::Spacing();

    if (ImGui::BeginChild("##mod_list", ImVec2(300, 0), ImGuiChildFlags_Borders)) {
        const int count = p->package_count(p->user);
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            RecompLauncherCModPackage pkg;
            std::memset(&pkg, 0, sizeof pkg);
            // The index stays the provider's own, not the row on screen. Filtering therefore does
            // not move the selection, and a selected package that is filtered out still shows its
            // details.
            if (!p->package_get(p->user, i, &pkg) || !mod_text_matches(m->mod_search, pkg)) continue;
            ++shown;
            char text[196];
            if (feature_mode) std::snprintf(text, sizeof text, "%s\n%s", pkg.name, pkg.version);
            else
                std::snprintf(text, sizeof text, "%s\n%s  %s", pkg.name, pkg.version,
                              pkg.enabled ? "[enabled]" : "[disabled]");
            ImGui::PushID(i);
            if (ImGui::Selectable(text, m->mod_package_selected == i, 0, ImVec2(0, 52))) m->mod_package_selected = i;
            ImGui::PopID();
            if (pkg.notice_flag) coloured_wrapped(LTC_WARN, pkg.notice);
        }
        if (shown == 0) coloured(LTC_TEXT_DIM, "No matching packages.");
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_detail", ImVec2(0, 0), ImGuiChildFlags_Borders)) {
        RecompLauncherCModPackage pkg;
        std::memset(&pkg, 0, sizeof pkg);
        // The selected index is not checked against the count; a failed read, as with an empty
        // list, shows the hint instead.
        if (!p->package_get(p->user, m->mod_package_selected, &pkg)) {
            coloured(LTC_TEXT_DIM, "Install or select a package to configure it.");
        } else {
            coloured(LTC_LINK, pkg.name);
            ImGui::SameLine();
            coloured(LTC_TEXT_DIM, pkg.version);
            draw_linkified_mod_author(pkg.author, pkg.links, pkg.link_count, t);
            if (pkg.description[0]) ImGui::TextWrapped("%s", pkg.description);
            source_line(pkg.source_name, pkg.source_url);
            if (pkg.license[0]) {
                char line[96];
                std::snprintf(line, sizeof line, "License: %s", pkg.license);
                coloured(LTC_TEXT_DIM, line);
            }
            ImGui::Spacing();
            // Without feature slots a package is switched as a whole and its options are edited
            // here. With slots both belong to the single features.
            if (!feature_mode) {
                bool on = pkg.enabled != 0;
                // `on` is local and refilled from the provider on each frame, so the tick returns
                // to its old state if the provider refuses.
                if (ImGui::Checkbox(tr("Enabled"), &on)) mod_result(m, p->enable && p->enable(p->user, pkg.id, on ? 1 : 0));
            }
            draw_version_and_remove(m, pkg);
            ImGui::Separator();
            if (!feature_mode) draw_package_options(m, pkg);
        }
    }
    ImGui::EndChild();
}

// ---------------------------------------------------------------------------------------------
// Features.

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    // Group comes first because draw_mod_features builds its headings from runs of equal groups.
    // The order is by bytes: ungrouped features come first and capitals precede small letters.
    // Package and feature id settle equal names.
    if (int c = std::strcmp(a.feature.group, b.feature.group)) return c < 0;
    if (int c = std::strcmp(a.feature.name, b.feature.name)) return c < 0;
    if (int c = std::strcmp(a.feature.package_id, b.feature.package_id)) return c < 0;
    return std::strcmp(a.feature.id, b.feature.id) < 0;
}

namespace {

// Channels other than 1 and 2 have no badge. The text is returned untranslated, and
// feature_matches searches it in that form.
const char* channel_badge(int channel, bool long_form) {
    if (channel == 1) return long_form ? "EXPERIMENTAL" : "EXP";
    if (channel == 2) return long_form ? "DEVELOPER" : "DEV";
    return "";
}
// Any channel but 1 gets the second text, so callers test for 1 or 2 first. channel_role relies on
// the same test.
const char* channel_note(int channel) {
    return channel == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                          "something looks wrong."
                        : "A work-in-progress instrument rather than a player feature. Released builds do not include "
                          "it -- you are seeing it because this is a local build.";
}
int channel_role(int channel) { return channel == 1 ? LTC_WARN : LTC_LINK; }

bool feature_matches(const char* query, const RecompLauncherCModFeature& f) {
    if (!query || !query[0]) return true;
    std::string hay = std::string(f.name) + " " + f.id + " " + f.group + " " + f.author + " " + f.description + " " +
                      f.package_name + " " + f.package_id + " " + f.diagnostic;
    // Adds the long badge, so searching for "experimental" lists the features of channel 1.
    if (f.channel == 1 || f.channel == 2) hay += std::string(" ") + channel_badge(f.channel, true);
    return contains_folded(hay, query);
}

// Lists the files or folders a feature needs from the user. It draws nothing unless the provider
// can count, read and set them, so an older or simpler provider just lacks the section.
void draw_resources(LauncherModel* m, const RecompLauncherCModFeature& f) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    coloured(LTC_ACCENT, tr("Required owner files"));
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->user, f.package_id, f.id, i, &r)) continue;
        ImGui::PushID(r.id);
        ImGui::TextUnformatted(r.label);
        if (r.description[0]) ImGui::TextWrapped("%s", r.description);
        coloured(r.path_present ? LTC_LINK : LTC_WARN, r.status[0] ? r.status : tr("Not selected"));
        if (r.path[0]) {
            // Finds the part after the last separator, accepting both slash styles:
            // "C:\\mods\\a.bin" shows as "a.bin". The full path is in the tooltip.
            const char* last = r.path;
            for (const char* c = r.path; *c; ++c)
                if (*c == '/' || *c == '\\') last = c + 1;
            coloured(LTC_TEXT_DIM, last);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const bool folder = std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
        const char* label = folder ? (r.path[0] ? "Change folder" : "Select folder")
                                   : (r.path[0] ? "Change file" : "Select file");
        if (ImGui::Button(tr(label))) {
            char path[1024] = "";
            bool picked = false;
            if (folder) {
                picked = launcher_pick_folder(r.label, path, sizeof path);
            } else {
                // `pats` owns the text and `ptrs` only points into it, so both have to stay alive
                // and unchanged until the picker returns.
                const std::vector<std::string> pats = split_resource_patterns(r.patterns);
                std::vector<const char*> ptrs;
                for (const std::string& s : pats) ptrs.push_back(s.c_str());
                picked = launcher_pick_file(r.label, ptrs.empty() ? nullptr : ptrs.data(), int(ptrs.size()),
                                            r.file_description[0] ? r.file_description : nullptr, path, sizeof path);
            }
            if (picked) {
                // The provider decides whether the chosen path fits. Only an accepted path is
                // called verified and marks the plan as pending; a refusal shows the provider's
                // error.
                if (p->feature_resource_set_path(p->user, f.package_id, f.id, r.id, path)) {
                    char msg[256];
                    std::snprintf(msg, sizeof msg, "%s verified. Changes apply on PLAY.", r.label);
                    pending_change(m, msg);
                } else {
                    provider_error(m);
                }
            }
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}

void draw_validation(LauncherModel* m, const RecompLauncherCModFeature& f) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int n = p->diagnostic_count(p->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    coloured(LTC_ACCENT, "Validation");
    ImGui::Separator();
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModDiagnostic d;
        std::memset(&d, 0, sizeof d);
        if (!p->diagnostic_get(p->user, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        // Severity 2 is drawn as a warning, any other value as plain dim text.
        coloured_wrapped(d.severity == 2 ? LTC_WARN : LTC_TEXT_DIM, d.message);
        char line[320];
        if (d.resource[0]) {
            std::snprintf(line, sizeof line, "Resource: %s", d.resource);
            coloured(LTC_TEXT_DIM, line);
        }
        if (d.other_feature[0]) {
            // Reads "package / feature", or just the feature when no package is given.
            std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.other_package, d.other_package[0] ? " / " : "",
                          d.other_feature);
            coloured(LTC_TEXT_DIM, line);
        }
        ImGui::PopID();
    }
}

// Shows the feature at mod_feature_selected. draw_mod_features calls it after mod_feature_list has
// brought that index into range for the same count.
void draw_feature_detail(LauncherModel* m, const LauncherTheme& t, int count) {
    const RecompLauncherCModProvider* p = m->mods;
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (count <= 0 || !p->feature_get(p->user, m->mod_feature_selected, &f)) {
        coloured(LTC_TEXT_DIM, tr("Install or select a feature to configure it."));
        return;
    }
    coloured(LTC_LINK, f.name);
    if (f.channel == 1 || f.channel == 2) {
        ImGui::SameLine();
        coloured(channel_role(f.channel), tr(channel_badge(f.channel, true)));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        coloured(LTC_TEXT_DIM, f.group);
    }
    char from[320];
    // The package id stands in for a missing name, and the space before the version is left out
    // along with the version, as in "From Sky Pack 1.2".
    std::snprintf(from, sizeof from, "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                  f.package_version[0] ? " " : "", f.package_version);
    coloured(LTC_TEXT_DIM, from);
    draw_linkified_mod_author(f.author, f.links, f.link_count, t);
    source_line(f.source_name, f.source_url);
    if (f.channel == 1 || f.channel == 2) {
        coloured_wrapped(channel_role(f.channel), tr(channel_note(f.channel)));
        ImGui::Spacing();
    }
    if (f.description[0]) {
        ImGui::TextWrapped("%s", f.description);
        ImGui::Spacing();
    }
    if (f.camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        coloured(LTC_ACCENT, tr("3D camera controls"));
        // The button appears only while the feature is enabled; until then the text says that its
        // bindings are not on the Controller page yet.
        if (f.enabled) {
            ImGui::TextWrapped("%s", tr("This mod adds live camera input. Review the current right-stick and keyboard "
                                        "bindings before playing."));
            if (ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(m, 0);
        } else {
            ImGui::TextWrapped("%s", tr("Enable this feature to expose its camera bindings on the Controller page."));
        }
        ImGui::Spacing();
    }
    draw_resources(m, f);
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        // The flag picks only the colour. The text is shown whenever there is one, so it can also
        // be a plain note.
        coloured_wrapped(f.has_diagnostic ? LTC_WARN : LTC_TEXT_DIM, f.diagnostic);
    }
    draw_validation(m, f);
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string last;
        for (int i = 0; i < f.option_count; ++i) {
            RecompLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            if (!p->feature_option_get(p->user, f.package_id, f.id, i, &o)) continue;
            group_heading(last, o.group, tr("Configuration"));
            draw_mod_feature_option(m, f, o);
        }
    }
}

}  // namespace

// Uses the same editors as the package options but goes through the feature callbacks.
// feature_set_option must not be null here; the features page has checked that with
// has_feature_slots.
void draw_mod_feature_option(LauncherModel* m, const RecompLauncherCModFeature& f, const RecompLauncherCModOption& o) {
    const RecompLauncherCModProvider* p = m->mods;
    ImGui::PushID(o.id);
    char value[128];
    std::snprintf(value, sizeof value, "%s", o.value);
    ImGui::BeginDisabled(o.disabled != 0);
    // Makes label and control one item, so the hover test below covers the whole row and not just
    // the last widget.
    ImGui::BeginGroup();
    bool changed = false;
    if (o.kind == 0) changed = bool_option(o, value);
    else if (o.kind == 1)
        changed = choice_combo(o, value, [&](int k, RecompLauncherCModChoice* c) {
            return p->feature_choice_get && p->feature_choice_get(p->user, f.package_id, f.id, o.id, k, c);
        });
    else if (o.kind == 3) changed = draw_mod_text_option(o, value, sizeof value);
    else changed = draw_mod_integer_option(o, value);
    ImGui::EndGroup();
    ImGui::EndDisabled();
    // ImGui ignores hovering over disabled items by default; the flag keeps the description
    // readable for an option that is locked.
    if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", o.description);
    if (changed && !o.disabled) mod_result(m, p->feature_set_option(p->user, f.package_id, f.id, o.id, value));
    ImGui::PopID();
}

// Works as all or nothing: reads every feature first, switches those that differ, and puts them
// back if one is refused. A null model is accepted.
void set_all_mod_features(LauncherModel* m, bool enable) {
    const RecompLauncherCModProvider* p = m ? m->mods : nullptr;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const char* done = enable ? "All mod features enabled. Changes apply on PLAY."
                              : "All mod features disabled. Changes apply on PLAY.";
    const int count = p->feature_count(p->user);
    if (count < 1) {
        set_status(m, done);
        return;
    }
    // Read in full before anything changes, so a failed read stops with the provider untouched. It
    // also keeps the ids and the earlier states needed for undoing.
    std::vector<RecompLauncherCModFeature> snap(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::memset(&snap[size_t(i)], 0, sizeof snap[0]);
        if (!p->feature_get(p->user, i, &snap[size_t(i)])) {
            provider_error(m);
            return;
        }
    }
    std::vector<int> changed;
    for (int i = 0; i < count; ++i) {
        const RecompLauncherCModFeature& f = snap[size_t(i)];
        // Features already in the wanted state are neither called nor recorded, so undoing does
        // not touch them.
        if ((f.enabled != 0) == enable) continue;
        if (p->feature_enable(p->user, f.package_id, f.id, enable ? 1 : 0)) {
            changed.push_back(i);
            continue;
        }
        const char* e = p->error ? p->error(p->user) : nullptr;
        // Copied before the undo, because the calls below may replace the provider's error text or
        // the memory it points to.
        const std::string kept = e ? e : "";
        // Undoes in reverse order. If 0 and 1 were switched and 2 is refused, 1 is put back first
        // and then 0.
        for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
            const RecompLauncherCModFeature& u = snap[size_t(*it)];
            p->feature_enable(p->user, u.package_id, u.id, u.enabled);
        }
        if (!kept.empty()) set_status(m, kept.c_str());
        else provider_error(m);
        return;
    }
    // If everything was already in the wanted state, the message appears but no change is marked
    // as pending.
    if (changed.empty()) set_status(m, done);
    else pending_change(m, done);
}

// Builds the filtered, sorted list for one frame and also corrects the selection, so call it
// before reading mod_feature_selected. The provider must have feature_count and feature_get.
std::vector<ModFeatureListItem> mod_feature_list(LauncherModel* m) {
    std::vector<ModFeatureListItem> items;
    const RecompLauncherCModProvider* p = m->mods;
    const int count = p->feature_count(p->user);
    // Needed when features have disappeared: index 5 with three left becomes 2, and an empty list
    // resets it to 0.
    if (count >= 1 && m->mod_feature_selected >= count) m->mod_feature_selected = count - 1;
    if (count <= 0) m->mod_feature_selected = 0;
    for (int i = 0; i < count; ++i) {
        ModFeatureListItem it;
        // Keeps the provider's index, because sorting and filtering change the position while the
        // selection is stored by provider index.
        it.index = i;
        std::memset(&it.feature, 0, sizeof it.feature);
        if (!p->feature_get(p->user, i, &it.feature)) continue;
        // A hidden feature is listed only while it is enabled, which leaves a way to turn it off.
        if (it.feature.hidden && !it.feature.enabled) continue;
        if (!feature_matches(m->mod_search, it.feature)) continue;
        items.push_back(it);
    }
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    return items;
}

void draw_mod_features(LauncherModel* m, const LauncherTheme& t) {
    const RecompLauncherCModProvider* p = m->mods;
    if (!has_feature_slots(p)) return;
    char install[64];
    std::snprintf(install, sizeof install, "Install %s", package_extension(p));
    if (ImGui::Button(install)) install_action(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Enable all"))) set_all_mod_features(m, true);
    item_tooltip("Enable every installed mod feature");
    ImGui::SameLine();
    if (ImGui::Button(tr("Disable all"))) set_all_mod_features(m, false);
    item_tooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", tr("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    if (m->mod_status[0]) coloured_wrapped(LTC_WARN, m->mod_status);
    ImGui::Spacing();

    // Read after the buttons above, so an install or a switch of all features already shows in
    // this frame's list.
    const int count = p->feature_count(p->user);
    const std::vector<ModFeatureListItem> items = mod_feature_list(m);
    if (ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), ImGuiChildFlags_Borders)) {
        size_t i = 0;
        while (i < items.size()) {
            const char* group = items[i].feature.group;
            // Forces the groups open on each frame of a search, since a match inside a closed
            // group would not be seen.
            if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
            // ImGui does not display what follows "##", so the heading reads "General" but has a
            // different id from a group actually named "General".
            const bool open = ImGui::CollapsingHeader(group[0] ? group : "General##general",
                                                      ImGuiTreeNodeFlags_DefaultOpen);
            // Also runs for a closed group, skipping its items. It is what moves i to the next
            // group; without it the outer loop would never end.
            for (; i < items.size() && std::strcmp(items[i].feature.group, group) == 0; ++i) {
                if (!open) continue;
                const RecompLauncherCModFeature& f = items[i].feature;
                // Both ids are needed, because two packages may use the same feature id. They are
                // popped in pairs at the end of the row.
                ImGui::PushID(f.package_id);
                ImGui::PushID(f.id);
                bool on = f.enabled != 0;
                // The row still holds the state read at the start of the frame; the provider's
                // answer shows on the next one.
                if (ImGui::Checkbox("##enabled", &on)) mod_result(m, p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0));
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s %s", tr(f.enabled ? "Disable" : "Enable"), f.name);
                if (f.has_diagnostic) {
                    ImGui::SameLine();
                    coloured(LTC_WARN, "!");
                    if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
                }
                if (f.channel == 1 || f.channel == 2) {
                    ImGui::SameLine();
                    coloured(channel_role(f.channel), tr(channel_badge(f.channel, false)));
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("%s\n%s", tr(channel_badge(f.channel, true)), tr(channel_note(f.channel)));
                }
                ImGui::SameLine();
                char text[320];
                std::snprintf(text, sizeof text, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                              f.package_version[0] ? "  " : "", f.package_version);
                // Compares provider indexes, so the highlight stays on the same feature while the
                // search narrows the list.
                if (ImGui::Selectable(text, m->mod_feature_selected == items[i].index, 0, ImVec2(0, 44)))
                    m->mod_feature_selected = items[i].index;
                ImGui::PopID();
                ImGui::PopID();
            }
        }
        // Tells an empty provider apart from a list that the search or the hidden flag has
        // emptied.
        if (items.empty()) coloured(LTC_TEXT_DIM, tr(count == 0 ? "No mod features installed." : "No matching features."));
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), ImGuiChildFlags_Borders)) draw_feature_detail(m, t, count);
    ImGui::EndChild();
}
