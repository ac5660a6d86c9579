// The netplay waiting room ("LOBBY"): connection details, the seat tables with drag to move or
// swap, the mods and BIOS lines, Leave / Settings / Mods / Play, the match start with its
// automatic input delay and prediction, and the room's "Lobby Mods" and "Lobby Settings" dialogs.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_i18n.h"
#include "launcher/launcher_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

// The text goes through TextUnformatted, so a percent sign in a player or mod name is printed as
// it stands. The colour push is popped before returning and does not leak into the caller's
// widgets.
void coloured(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Same colour handling as coloured, but the text breaks at the window edge. It is passed as an
// argument to "%s", never as the format itself, because status lines can carry names and error
// text from elsewhere.
void wrapped(const LauncherTheme& t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, th_col(t, role));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

// Snapshot of the room indexed by seat number, not by join order. An entry in members means
// something only where occupied is true at the same index; the size of eight matches the arrays
// that draw_netplay_room_modal fills.
struct Seats {
    RecompLauncherCNetplayMember members[8];
    bool occupied[8];
};

// Copies the provider's own error text into mod_status, or a general sentence when the provider
// has no error callback or returns null or an empty string. draw_lobby_mods prints mod_status near
// its foot, so the message stays visible in later frames.
void mod_error(LauncherModel* m) {
    const RecompLauncherCModProvider* p = m->mods;
    const char* e = p && p->error ? p->error(p->user) : nullptr;
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s", e && e[0] ? e : "The mod operation failed.");
}

// "Lobby Mods": the host picks the features everyone runs; a guest sees the plan and fetches
// what it lacks.
void draw_lobby_mods(LauncherModel* m, const LauncherTheme& t, const RecompLauncherCNetplayCallbacks* cb, bool host) {
    // Runs every frame from inside the LOBBY popup. The lobby_mods_dialog flag is the request to
    // show the dialog, and the ImGui popup follows it: set the flag to open, clear it to close.
    LauncherNetplayPage& n = m->netplay_page;
    const RecompLauncherCModProvider* p = m->mods;
    if (!p) return;
    if (n.lobby_mods_dialog && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
    bool open = n.lobby_mods_dialog != 0;
    // BeginPopupModal returns false when the title bar's close button was clicked, with open
    // already set to false. Writing that back to the flag is what stops the next frame from
    // opening the dialog again. EndPopup must not be called on this path.
    if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        n.lobby_mods_dialog = open;
        return;
    }
    void* u = cb->user_data;
    if (host) {
        coloured(t, LTC_TEXT_DIM, tr("Everyone in this lobby runs the mods you pick here."));
        ImGui::Spacing();
        const int count = p->feature_count ? p->feature_count(p->user) : 0;
        int rows = 0;
        if (ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders)) {
            for (int i = 0; i < count; ++i) {
                RecompLauncherCModFeature f{};
                // A hidden feature is still listed while it is enabled, so the host can see and
                // switch off something that would otherwise take part unnoticed. This test comes
                // before the PushID calls, so skipping a row leaves the ID stack balanced.
                if (!p->feature_get || !p->feature_get(p->user, i, &f) || (f.hidden && !f.enabled)) continue;
                ++rows;
                // Each row uses the same "##en" label, so the package id and feature id together
                // make the checkbox unique. Two packages may then use the same feature id without
                // sharing a widget. Both need their own PopID at the end of the row.
                ImGui::PushID(f.package_id);
                ImGui::PushID(f.id);
                bool on = f.enabled != 0;
                if (ImGui::Checkbox("##en", &on)) {
                    // feature_enable returns nonzero on success, and the new selection is
                    // published to the lobby after that. On failure nothing is published and the
                    // local tick is put back, so the options below are drawn for the state that
                    // still holds.
                    if (p->feature_enable && p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0)) {
                        if (cb->publish_mod_selection) cb->publish_mod_selection(u);
                    } else {
                        mod_error(m);
                        on = f.enabled != 0;
                    }
                }
                ImGui::SameLine();
                if (f.has_diagnostic) {
                    coloured(t, LTC_WARN, "!");
                    // IsItemHovered refers to the last item, here the "!" mark, so this test has
                    // to come before the next widget is drawn.
                    if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
                    ImGui::SameLine();
                }
                ImGui::TextUnformatted(f.name);
                if (f.package_name[0] || f.package_version[0]) {
                    ImGui::SameLine();
                    char from[256];
                    // Falls back to the package id when the package has a version but no name,
                    // giving for example "(some.id 1.2)".
                    std::snprintf(from, sizeof from, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                                  f.package_version);
                    coloured(t, LTC_TEXT_DIM, from);
                }
                // Tests the local tick and not f.enabled, which was read before the click. The
                // options therefore appear or vanish in the same frame as the checkbox changes.
                if (on && f.option_count > 0 && p->feature_option_get) {
                    ImGui::Indent(24);
                    for (int k = 0; k < f.option_count; ++k) {
                        RecompLauncherCModOption o{};
                        if (p->feature_option_get(p->user, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
                    }
                    ImGui::Unindent(24);
                }
                ImGui::Separator();
                ImGui::PopID();
                ImGui::PopID();
            }
            // count is what the provider reports and rows is what was drawn. The second message
            // covers the case where features exist but every one was skipped, such as when all are
            // hidden and disabled.
            if (count == 0) coloured(t, LTC_TEXT_DIM, tr("No mod features installed."));
            else if (rows == 0) coloured(t, LTC_TEXT_DIM, tr("No mods enabled \xE2\x80\x94 vanilla match."));
        }
        // ImGui requires EndChild even when BeginChild returned false, so it sits outside the if,
        // unlike EndTable and EndPopup elsewhere.
        ImGui::EndChild();
    } else {
        coloured(t, LTC_TEXT_DIM, tr("The host picks this lobby's mods. You will run this set when the match starts."));
        ImGui::Spacing();
        const int plans = cb->mod_plan_count ? cb->mod_plan_count(u) : 0;
        const int unavailable = cb->unavailable_mod_count ? cb->unavailable_mod_count(u) : 0;
        // Without the callback the value is -1, which the range test further down treats as no
        // download running.
        const int progress = cb->mod_download_progress ? cb->mod_download_progress(u) : -1;
        bool other_image = false;
        if (ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders)) {
            for (int i = 0; i < plans; ++i) {
                RecompLauncherCNetplayModPlan plan{};
                if (!cb->mod_plan_get || !cb->mod_plan_get(u, i, &plan)) continue;
                ImGui::PushID(i);
                if (plan.installed) coloured(t, LTC_GOOD, "OK");
                else coloured(t, LTC_WARN, "--");
                ImGui::SameLine();
                ImGui::TextUnformatted(plan.name);
                ImGui::SameLine();
                char line[256];
                // An installed mod shows its version alone, such as "1.2". A missing one adds a
                // dash and the reason, as in "1.2 — not installed" when the reason is empty. The
                // built-in mark can follow either form.
                std::snprintf(line, sizeof line, "%s%s%s%s", plan.version, plan.installed ? "" : "  \xE2\x80\x94 ",
                              plan.installed ? "" : (plan.reason[0] ? plan.reason : "not installed"),
                              plan.built_in ? "  [built-in]" : "");
                coloured(t, LTC_TEXT_DIM, line);
                // The cause is recognised by the word "image" inside the reason text, so that
                // wording is part of the contract with whoever fills in the plan. One matching
                // entry is enough to add the disc image warning below.
                if (!plan.installed && std::strstr(plan.reason, "image")) other_image = true;
                ImGui::Separator();
                ImGui::PopID();
            }
            if (plans <= 0) coloured(t, LTC_TEXT_DIM, tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
        }
        ImGui::EndChild();
        // The warning depends on the separate unavailable count, not on the rows above. With a
        // count of zero and at least one plan entry the green line is shown; with neither, the
        // list's own vanilla text is all there is.
        if (unavailable > 0) {
            ImGui::Spacing();
            char line[160];
            std::snprintf(line, sizeof line, tr("%d mod(s) unavailable. The match cannot start until they are."),
                          unavailable);
            wrapped(t, LTC_WARN, line);
            if (other_image)
                wrapped(t, LTC_WARN, tr("One or more mods target a different dump of this game than yours. Downloading "
                                        "will not help \xE2\x80\x94 the host and you need the same disc image."));
            wrapped(t, LTC_TEXT_DIM, tr("Downloading runs the host's code on your machine. Only accept mods from a host "
                                        "you trust."));
            // Values from 0 to 99 mean a transfer is running and show the bar. Anything outside,
            // including -1 and 100, shows the download button again.
            if (progress < 0 || progress > 99) {
                if (ImGui::Button(tr("Download from host"), ImVec2(200, 0))) {
                    // start_mod_download reports success with 0, the reverse of feature_enable
                    // above. A successful start also clears any older message in mod_status.
                    if (!cb->start_mod_download || cb->start_mod_download(u) != 0)
                        std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                                      tr("Could not start the download \xE2\x80\x94 ask the host to re-open the "
                                         "lobby, or install the mods manually."));
                    else m->mod_status[0] = '\0';
                }
            } else {
                // ImGui expects a fraction from 0 to 1, so a progress of 45 is passed as 0.45.
                ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
                ImGui::SameLine();
                if (ImGui::Button(tr("Cancel"), ImVec2(100, 0)) && cb->cancel_mod_download) cb->cancel_mod_download(u);
            }
            // The buffer starts empty and the last byte is forced to zero before it is formatted,
            // so the text ends inside the array whatever the callback wrote. The longer sentence
            // is cut to fit line by snprintf.
            char err[160] = "";
            if (cb->mod_transfer_error && cb->mod_transfer_error(u, err, sizeof err) && err[0]) {
                err[sizeof err - 1] = '\0';
                std::snprintf(line, sizeof line, tr("Transfer failed: %s"), err);
                wrapped(t, LTC_WARN, line);
            }
        } else if (plans > 0) {
            ImGui::Spacing();
            coloured(t, LTC_GOOD, tr("You have every mod this lobby needs."));
        }
    }
    if (m->mod_status[0]) wrapped(t, LTC_WARN, m->mod_status);
    ImGui::Spacing();
    // Both steps are needed: CloseCurrentPopup closes the popup now, and clearing open, which is
    // stored in the flag below, keeps the next frame from reopening it.
    if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
        open = false;
        ImGui::CloseCurrentPopup();
    }
    n.lobby_mods_dialog = open;
    ImGui::EndPopup();
}

// The button is a square hover target and its click result is ignored. ImGui shows just the part
// of id before "##", so several "?" buttons can share a window when their suffixes differ.
void help_button(const char* id, const char* text) {
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    // The short hover delay keeps the long text from flashing up while the pointer passes over.
    // PushTextWrapPos sets the width at which it breaks, as a tooltip would otherwise grow to fit
    // its longest line.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(tr(text));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// A frame count field clamped to lo..hi, stored and sent on a change.
void frames_field(const char* id, int* value, int lo, int hi, void (*send)(void*, int), void* u) {
    // The widget edits a local copy, so the stored value never leaves lo..hi. With limits 2 and
    // 20, an entry of 25 is stored and sent as 20, and 0 becomes 2.
    ImGui::SetNextItemWidth(140);
    int v = *value;
    const bool changed = ImGui::InputInt(id, &v, 1);
    // The second test also catches the end of an edit, so the same value may be sent more than
    // once. The send callback may be null, in which case the value is just kept on the page.
    if (changed || ImGui::IsItemDeactivatedAfterEdit()) {
        *value = std::clamp(v, lo, hi);
        if (send) send(u, *value);
    }
}

// Host dialog for the values that np_start_match later reads. It keeps them in netplay_page and
// forwards most changes to the session at once; the two manual ticks stay on the page. Opening and
// closing follow the same flag pattern as draw_lobby_mods.
void draw_lobby_settings(LauncherModel* m, const LauncherTheme& t, const RecompLauncherCNetplayCallbacks* cb) {
    LauncherNetplayPage& n = m->netplay_page;
    void* u = cb->user_data;
    if (n.lobby_settings_dialog && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    bool open = n.lobby_settings_dialog != 0;
    if (!ImGui::BeginPopupModal("Lobby Settings", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        n.lobby_settings_dialog = open;
        return;
    }
    // The session's own value wins when it can be asked, and the page's copy is the fallback. The
    // result also decides whether the prediction controls below are enabled.
    const bool rollback = cb->rollback_enabled ? cb->rollback_enabled(u) != 0 : n.rollback != 0;
    bool disable = !rollback;
    // The checkbox is worded as the negative of the stored setting, so ticking it stores rollback
    // as 0. The page copy must be updated too, because np_start_match sends n.rollback again.
    if (ImGui::Checkbox(tr("Disable Rollback"), &disable)) {
        n.rollback = !disable;
        if (cb->set_rollback_enabled) cb->set_rollback_enabled(u, n.rollback);
    }
    item_tooltip("Off (default): invent missing remote inputs and correct with rollback episodes "
                 "(match_caps.rollback=1).\n\nOn: force delay-sync for the match. Manual Input Prediction is locked "
                 "out; only Input Delay applies.",
                 true);
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("Manual Input Delay"));
    ImGui::SameLine();
    coloured(t, LTC_TEXT_DIM, tr("(frames)"));
    bool manual = n.delay_manual != 0;
    // The tick is not sent anywhere. Its effect comes in np_start_match, which leaves input_delay
    // alone when this is set and computes it from latency when it is not.
    if (ImGui::Checkbox("##manual_input_delay", &manual)) n.delay_manual = manual;
    item_tooltip("Off (default): at match start the host sets input delay from the highest peer latency in the "
                 "lobby.\n\nOn: use the frame value to the right for every player.",
                 true);
    ImGui::SameLine();
    ImGui::BeginDisabled(!n.delay_manual);
    // The limits 2 to 20 are the same ones the Settings button uses when it loads the session's
    // value, so change them in both places.
    frames_field("##lobby_input_delay", &n.input_delay, 2, 20, cb->set_input_delay, u);
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Some string pieces are split right after a hex escape on purpose. A \x escape takes in every
    // hex digit that follows, so "\xA7" joined directly to "59" would be read as one oversized
    // character code.
    help_button("?##input_delay_help",
                "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max "
                "peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 3, 50\xE2\x80\x93" "80 \xE2\x86\x92 4, 80\xE2\x80\x93"
                "120 \xE2\x86\x92 6,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 7, then steps up (floor 3).\nForced TURN "
                "floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto "
                "D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max "
                "20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.");
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("Manual Input Prediction"));
    ImGui::SameLine();
    coloured(t, LTC_TEXT_DIM, tr("(frames)"));
    // Covers the tick, the field and the help button, since prediction is used with rollback
    // alone. The inner BeginDisabled for the field adds to this one: the number can be edited only
    // when rollback was on and the manual tick is set.
    ImGui::BeginDisabled(!rollback);
    bool manual_p = n.prediction_manual != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) n.prediction_manual = manual_p;
    item_tooltip("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame "
                 "value to the right.\n\nLocked when Disable Rollback is on (delay-sync).",
                 true);
    ImGui::SameLine();
    ImGui::BeginDisabled(!n.prediction_manual);
    // The range 2 to 16 is repeated in the Settings button, which clamps the session's value
    // before this dialog opens.
    frames_field("##lobby_input_prediction", &n.prediction, 2, 16, cb->set_input_prediction, u);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help",
                "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\n"
                "Tip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep "
                "the same relationship unless you are deliberately tuning.\n\nOutside this window the fast peer "
                "freezes until the buffer refills; sustained freezes raise delay.");
    ImGui::EndDisabled();
    ImGui::Spacing();
    if (launcher_model_multitap_analog_available(m)) {
        // As with rollback, the live session value is preferred and the saved setting is the
        // fallback. A change is written to both, so the settings that start_match receives agree
        // with what was sent to the lobby.
        bool analog = cb->multitap_analog ? cb->multitap_analog(u) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox(tr("Multitap analog (hack)"), &analog)) {
            m->settings.multitap_analog = analog;
            if (cb->set_multitap_analog) cb->set_multitap_analog(u, analog);
        }
        item_tooltip("Host-enforced DualShock sticks on multitap tap seats for this match "
                     "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at launch.",
                     true);
        ImGui::Spacing();
    }
    if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
        open = false;
        ImGui::CloseCurrentPopup();
    }
    n.lobby_settings_dialog = open;
    ImGui::EndPopup();
}

// Decides whether a row's handle is lit and can start a drag. Empty seats never can. Another
// player's row can be dragged by the host alone, and then only if the move_member callback exists.
bool draggable(const RecompLauncherCNetplayCallbacks* cb, const Seats& s, int seat, bool am_host) {
    if (!s.occupied[seat]) return false;
    if (s.members[seat].is_local) return (am_host && cb->move_member) || cb->move_to_seat || cb->request_seat_swap;
    return am_host && cb->move_member;
}

}  // namespace

// Draws one six-cell row and handles what is dropped on it. members and occupied must each hold
// eight entries even when fewer seats are shown, because they are copied whole and a dropped seat
// number may index any of them.
void draw_lobby_seat_row(LauncherModel* m, const LauncherTheme& t, const RecompLauncherCNetplayCallbacks* cb, int seat,
                         const RecompLauncherCNetplayMember* members, const bool* occupied, bool am_host,
                         float line_height) {
    Seats s;
    std::memcpy(s.members, members, sizeof s.members);
    std::memcpy(s.occupied, occupied, sizeof s.occupied);
    const RecompLauncherCNetplayMember& mem = members[seat];
    ImGui::PushID(seat);
    ImGui::TableNextRow(0, 42);
    ImGui::TableNextColumn();
    const ImVec2 start = ImGui::GetCursorPos();
    // Centres one line of text in the 42 pixel row: a line height of 18 gives (42 - 18) / 2 = 12
    // pixels above it. The text cells below all add this offset.
    const float pad = (42.0f - line_height) * 0.5f;
    // This invisible item spans all the columns so that a drop anywhere on the row counts.
    // AllowOverlap lets the handle and the kick button, drawn on top later, still receive the
    // mouse.
    ImGui::Selectable("##member_row_drop", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                      ImVec2(0, 42));
    if (ImGui::BeginDragDropTarget()) {
        // With the default flags the payload is returned when the mouse button is released over
        // the row, so the move runs once per drop and not while hovering.
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
            int from = -1;
            std::memcpy(&from, p->Data, sizeof from);
            // The number comes out of the payload as raw bytes and is used as an array index, so
            // it is checked first. Dropping a row on itself does nothing.
            if (from >= 0 && from < 8 && from != seat) {
                // Moving yourself takes two paths. An occupied target needs the other player's
                // consent through request_seat_swap; an empty one goes straight to move_to_seat.
                // For both, nonzero means failure and leaves a message in the page status.
                // Dropping your row on empty seat index 2 that is refused reports P3.
                if (members[from].is_local) {
                    if (occupied[seat]) {
                        if (cb->request_seat_swap && cb->request_seat_swap(cb->user_data, seat) != 0) {
                            char line[160];
                            std::snprintf(line, sizeof line, tr("Could not ask %s to swap seats."), members[seat].name);
                            std::snprintf(m->netplay_page.status, sizeof m->netplay_page.status, "%s", line);
                        }
                    } else if (!cb->move_to_seat || cb->move_to_seat(cb->user_data, seat) != 0) {
                        std::snprintf(m->netplay_page.status, sizeof m->netplay_page.status,
                                      tr("Could not move to P%d (seat refused by the host)."), seat + 1);
                    }
                } else if (am_host && cb->move_member) {
                    // The host moves other players directly, without asking, whether the target
                    // seat is empty or taken. A drop by a guest on this path is ignored.
                    cb->move_member(cb->user_data, from, seat);
                }
            }
        }
        ImGui::EndDragDropTarget();
    }
    // The Selectable moved the cursor on, so it is put back to the start of the cell and the
    // handle lands on top of it.
    ImGui::SetCursorPos(start);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, 42));
    const bool can_drag = draggable(cb, s, seat, am_host);
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImU32 lines = th_u32(t, can_drag ? LTC_TEXT_DIM : LTC_BORDER);
    // Draws the grip as three short lines around the middle of the row, at 17, 21 and 25 pixels
    // from its top. They go straight to the draw list and submit no item, so the invisible button
    // stays the last item for the hover and drag calls below.
    for (int k = -1; k <= 1; ++k) {
        const float y = a.y + 21.0f + 4.0f * float(k);
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x + 7, y), ImVec2(a.x + 21, y), lines, 1.5f);
    }
    if (can_drag) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource()) {
            // ImGui copies the payload bytes, so passing the address of the seat parameter is fine
            // although it is gone after this call. The type name must match the one in
            // AcceptDragDropPayload above.
            ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &seat, sizeof seat);
            ImGui::Text("P%d  %s", seat + 1, mem.name);
            coloured(t, LTC_GOOD, mem.is_host ? tr("Host") : tr("Connected"));
            ImGui::EndDragDropSource();
        }
    }
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
    char slot[16];
    std::snprintf(slot, sizeof slot, "P%d", seat + 1);
    // Centres the label by moving half the unused width: with 40 pixels available and 16 of text,
    // it starts 12 pixels in.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(slot).x) * 0.5f);
    ImGui::TextUnformatted(slot);
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
    if (occupied[seat]) ImGui::TextUnformatted(mem.name);
    else coloured(t, LTC_TEXT_DIM, tr("Open slot"));
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
    if (occupied[seat]) coloured(t, LTC_GOOD, mem.is_host ? tr("Host") : tr("Connected"));
    else coloured(t, LTC_TEXT_DIM, tr("Waiting"));
    // Belongs to the status text just drawn, which is the last item here. Without bios_known the
    // other BIOS fields are not shown at all.
    if (occupied[seat] && mem.bios_known && ImGui::IsItemHovered())
        ImGui::SetTooltip(tr("BIOS: %s%s"), mem.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                          mem.has_scph_dump ? "" : " (no SCPH dump)");
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
    // A negative latency means no measurement, and your own row has none to show, so both get a
    // dash, as does an empty seat.
    if (occupied[seat] && !mem.is_local && mem.latency >= 0) ImGui::Text("%d ms", mem.latency);
    else ImGui::TextUnformatted("\xE2\x80\x94");
    ImGui::TableNextColumn();
    // Centres the 34 pixel button in the 42 pixel row: (42 - 34) / 2 = 4.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
    if (am_host && occupied[seat] && !mem.is_host && cb->kick_member) {
        if (ImGui::Button("\xF0\x9F\xA5\xBE##kick", ImVec2(34, 34))) cb->kick_member(cb->user_data, seat);
        item_tooltip("Kick player");
    } else {
        // When kicking is not possible, a Dummy of the same size holds the place and a greyed boot
        // is painted over it, so the column looks alike in every row but cannot be clicked.
        const ImVec2 p0 = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(34, 34));
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRect(p0, ImVec2(p0.x + 34, p0.y + 34), ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
        const char* boot = "\xF0\x9F\xA5\xBE";
        const ImVec2 sz = ImGui::CalcTextSize(boot);
        dl->AddText(ImVec2(p0.x + (34 - sz.x) * 0.5f, p0.y + (34 - sz.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                    boot);
        // The first reason that applies is shown: not being host, then an empty seat, then the
        // host's own row. What remains is an occupied guest seat with no kick_member callback.
        item_tooltip(!am_host ? "Only the host can kick"
                     : !occupied[seat] ? "Open slot"
                     : mem.is_host     ? "Cannot kick the host"
                                       : "Kick unavailable");
    }
    ImGui::PopID();
}

// Returns a count from 2 to 8, the upper bound being the size of the seat arrays. A session report
// above 1 wins and is remembered; otherwise the remembered count is used, then the game's
// max_players, then 2. A report of 12 is stored as 12 but returned as 8.
int np_room_seat_count(LauncherModel* m, const RecompLauncherCNetplayCallbacks* cb) {
    LauncherNetplayPage& n = m->netplay_page;
    const int reported = cb->lobby_seat_count ? cb->lobby_seat_count(cb->user_data) : 0;
    if (reported > 1) {
        n.seat_count = reported;
        return std::min(reported, 8);
    }
    if (n.seat_count >= 2) return std::min(n.seat_count, 8);
    // A remembered count of 1 is raised to 2, since a match needs a second seat.
    if (n.seat_count == 1) return 2;
    return m->max_players > 1 ? std::min(m->max_players, 8) : 2;
}

// Called when the host presses Play. The order matters: rollback, delay and prediction are sent
// before start_match, and the prediction is computed from the delay, so the delay has to be
// settled first.
void np_start_match(LauncherModel* m, const RecompLauncherCNetplayCallbacks* cb) {
    LauncherNetplayPage& n = m->netplay_page;
    void* u = cb->user_data;
    if (cb->set_rollback_enabled) cb->set_rollback_enabled(u, n.rollback);
    // Finds the highest latency among the other players, since one delay has to serve the slowest
    // link. Unknown, negative values count as 0: readings of 40, -1 and 95 give 95. With no
    // members the result stays 0.
    int worst = 0;
    const int count = cb->member_count ? cb->member_count(u) : 0;
    for (int i = 0; i < count && cb->member_get; ++i) {
        RecompLauncherCNetplayMember mem{};
        if (cb->member_get(u, i, &mem) && !mem.is_local) worst = std::max(worst, std::max(mem.latency, 0));
    }
    // Skipped when the host chose a manual delay. Otherwise the computed value replaces the one on
    // the page as well, so the dialog and the prediction step below see the same number.
    if (!n.delay_manual && cb->set_input_delay) {
        const bool relay = cb->relay_forced ? cb->relay_forced(u) != 0 : n.relay_forced != 0;
        n.input_delay = np_auto_input_delay(worst, n.rollback != 0, relay);
        cb->set_input_delay(u, n.input_delay);
    }
    // Applies to rollback matches without a manual value. It uses n.input_delay as it stands now,
    // whether that was just computed or entered by hand.
    if (n.rollback && !n.prediction_manual && cb->set_input_prediction) {
        n.prediction = np_auto_prediction(n.input_delay);
        cb->set_input_prediction(u, n.prediction);
    }
    // The host declares its own mods ready when nothing is reported unavailable, or when there is
    // no callback to report it. This has to reach the session before the start request.
    if (cb->set_mods_ready) cb->set_mods_ready(u, !cb->unavailable_mod_count || cb->unavailable_mod_count(u) == 0);
    // Nonzero means the start was refused. The room stays open with the reason in its status line,
    // and Play can be pressed again.
    if (!cb->start_match || cb->start_match(u, &m->settings) != 0) {
        std::snprintf(n.status, sizeof n.status, "%s",
                      tr("Could not start lobby (need at least two players, or server rejected start)."));
        return;
    }
    n.status[0] = '\0';
    // The launch may already be pending when start_match returns, and is then taken up at once. If
    // not, draw_netplay_room_modal checks again every frame after polling, while the status line
    // says the match is starting.
    if (cb->launch_pending && cb->launch_pending(u)) np_try_launch(m);
    else std::snprintf(n.status, sizeof n.status, "%s", tr("Starting match\xE2\x80\xA6"));
}

// Called once per frame whether or not a room exists. It updates the session first, then draws
// from what it reports, so the window opens and closes by itself as the lobby state changes. A
// null model or unavailable netplay ends it at once.
void draw_netplay_room_modal(LauncherModel* m, const LauncherTheme& t) {
    const RecompLauncherCNetplayCallbacks* cb = m && m->netplay_available ? m->netplay : nullptr;
    if (!cb) return;
    LauncherNetplayPage& n = m->netplay_page;
    void* u = cb->user_data;
    // Polling comes before every other query, so the rest of the frame works from the state this
    // call brings in.
    if (cb->poll) cb->poll(u);
    np_ingest_last_error(m, cb);
    // Placed before the lobby test, so a pending launch is picked up even in a frame where the
    // session no longer counts as being in a lobby.
    if (cb->launch_pending && cb->launch_pending(u)) np_try_launch(m);
    // Without an in_lobby callback the page's own LAN flag decides.
    const bool shown = cb->in_lobby ? cb->in_lobby(u) != 0 : n.lan_session != 0;
    if (!shown) {
        // The room ended without the Leave button, for instance because the session dropped.
        // Clearing the dialog flags keeps an old dialog from opening by itself in the next room.
        n.lan_session = n.lobby_settings_dialog = n.lobby_mods_dialog = 0;
        // ImGui can close a popup only from inside its own Begin and End, so the modal is entered
        // once more just to close it.
        if (ImGui::IsPopupOpen("LOBBY") && ImGui::BeginPopupModal("LOBBY")) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    if (!ImGui::IsPopupOpen("LOBBY")) ImGui::OpenPopup("LOBBY");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Always);
    // No open flag is passed, so the window has no close button. Even if the popup were closed
    // another way, the next frame would open it again while the lobby lasts; leaving the lobby is
    // what ends it.
    if (!ImGui::BeginPopupModal("LOBBY", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) return;

    // Connection block.
    if (!n.lan_session) {
        coloured(t, LTC_TEXT_DIM, tr("Lobby Server"));
        const char* url = cb->lobby_url ? cb->lobby_url(u) : nullptr;
        char shown_url[256];
        // Shows the session's address if it has one, then the one on the page, then plain words,
        // so the field is never blank.
        std::snprintf(shown_url, sizeof shown_url, "%s", url && url[0] ? url : n.server_url[0] ? n.server_url : "lobby server");
        ImGui::SetNextItemWidth(480);
        np_copyable_readonly_input("##lobby_server", shown_url, sizeof shown_url, t);
    } else {
        char ip[96], port[16];
        // Splits at the last colon: "host:7000" gives "host" and "7000". Without a colon the whole
        // text is the address and the port is shown as 7777.
        const char* colon = std::strrchr(n.lan_address, ':');
        if (colon) {
            std::snprintf(ip, sizeof ip, "%.*s", int(colon - n.lan_address), n.lan_address);
            std::snprintf(port, sizeof port, "%s", colon + 1);
        } else {
            std::snprintf(ip, sizeof ip, "%s", n.lan_address);
            std::snprintf(port, sizeof port, "7777");
        }
        // The flag is set before the request is made, so a failed lookup is not repeated every
        // frame. A missing callback, a zero result or an empty answer all show "Unavailable".
        if (!n.public_ip_fetched) {
            n.public_ip_fetched = 1;
            n.public_ip[0] = '\0';
            if (!cb->public_ip || !cb->public_ip(u, n.public_ip, sizeof n.public_ip) || !n.public_ip[0])
                std::snprintf(n.public_ip, sizeof n.public_ip, "Unavailable");
        }
        if (ImGui::BeginTable("##lobby_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 360);
            ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            coloured(t, LTC_TEXT_DIM, tr("LAN IP Address"));
            ImGui::TableNextColumn();
            coloured(t, LTC_TEXT_DIM, tr("Port"));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // A width of -FLT_MIN makes the field reach the right edge of its column.
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, t);
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_port", port, sizeof port, t);
            ImGui::EndTable();
        }
        ImGui::Spacing();
        coloured(t, LTC_TEXT_DIM, tr("Public IP Address"));
        if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
            ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 440);
            ImGui::TableSetupColumn("help", ImGuiTableColumnFlags_WidthFixed, 36);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::SetNextItemWidth(-FLT_MIN);
            np_copyable_readonly_input("##lobby_public_ip", n.public_ip, sizeof n.public_ip, t);
            ImGui::TableNextColumn();
            help_button("?", "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
                             "forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP "
                             "Address.\n2. Remote friends Join Direct with your Public IP and that Port.\n3. Players on "
                             "your local network can keep using the LAN IP Address.\n\nRouter menus differ (Port "
                             "Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.");
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();

    // Mods line.
    const RecompLauncherCModProvider* p = m->mods;
    if (p) {
        int enabled = 0;
        char first[128] = "";
        const int count = p->feature_count ? p->feature_count(p->user) : 0;
        for (int i = 0; i < count && p->feature_get; ++i) {
            RecompLauncherCModFeature f{};
            // The increment is last in the chain, so it counts each enabled feature while the body
            // runs for the first alone. Three enabled features starting with "A" leave first as
            // "A" and enabled as 3, shown as "A +2 more". Hidden features are counted too.
            if (p->feature_get(p->user, i, &f) && f.enabled && enabled++ == 0)
                std::snprintf(first, sizeof first, "%.127s", f.name);
        }
        char line[192];
        if (enabled == 0) coloured(t, LTC_TEXT_DIM, tr("Mods: vanilla match."));
        else {
            if (enabled == 1) std::snprintf(line, sizeof line, tr("Mods: %s"), first);
            else std::snprintf(line, sizeof line, tr("Mods: %s +%d more"), first, enabled - 1);
            coloured(t, LTC_LINK, line);
        }
    }
    if (n.status[0]) wrapped(t, LTC_WARN, n.status);
    ImGui::Spacing();

    // Members.
    const bool am_host = cb->is_host && cb->is_host(u);
    const int seats = np_room_seat_count(m, cb);
    RecompLauncherCNetplayMember members[8] = {};
    bool occupied[8] = {};
    const int count = cb->member_count ? cb->member_count(u) : 0;
    // Places members by seat number, since the session lists them in its own order. Seats outside
    // 0 to 7 are dropped to stay inside the arrays. If two members report the same seat, the later
    // one is kept.
    for (int i = 0; i < count && cb->member_get; ++i) {
        RecompLauncherCNetplayMember mem{};
        if (!cb->member_get(u, i, &mem) || mem.seat < 0 || mem.seat > 7) continue;
        // The name is terminated before anything reads it as a string. An entry with an empty name
        // leaves its seat marked open.
        mem.name[sizeof mem.name - 1] = '\0';
        members[mem.seat] = mem;
        occupied[mem.seat] = mem.name[0] != '\0';
    }
    int taken = 0;
    std::string waiting;
    // Counts the players in the visible seats and collects the names of guests who have not
    // confirmed their mods. The host is left out of the list. Both results decide below whether
    // Play is enabled.
    for (int s = 0; s < seats; ++s) {
        if (!occupied[s]) continue;
        ++taken;
        if (!members[s].is_host && !members[s].mods_ready) {
            if (!waiting.empty()) waiting += ", ";
            waiting += members[s].name;
        }
    }
    // Keeps the names short enough for the fixed message buffer below. The cut never empties the
    // list, so it does not affect the Play test.
    if (waiting.size() > 159) waiting.resize(159);
    const float lh = ImGui::GetTextLineHeight();
    // Draws seats from up to but not including to, so 0, 2 covers P1 and P2. If BeginTable returns
    // false, EndTable must not be called, hence the early return.
    auto seat_table = [&](const char* id, int from, int to) {
        if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp))
            return;
        ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
        ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
        ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
        ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
        ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
        ImGui::TableHeadersRow();
        for (int s = from; s < to; ++s) draw_lobby_seat_row(m, t, cb, s, members, occupied, am_host, lh);
        ImGui::EndTable();
    };
    // The two-console layout needs at least four seats, plus either a lobby of type 1 or a session
    // that supports lobby types. It changes how the seats are grouped on screen; the seat numbers
    // stay the same.
    const bool linked = seats >= 4 && ((cb->lobby_type && cb->lobby_type(u) == 1) ||
                                       (cb->lobby_types_supported && cb->lobby_types_supported(u)));
    if (linked) {
        coloured(t, LTC_ACCENT, tr("ZOD-Edov lobby"));
        ImGui::SameLine();
        coloured(t, LTC_TEXT_DIM, tr(" \xE2\x80\x94 two linked consoles, 2 players each"));
        ImGui::TextUnformatted(tr("Console A \xE2\x80\x94 Players 1 & 2"));
        seat_table("lobby_players_a", 0, 2);
        ImGui::TextUnformatted(tr("Console B \xE2\x80\x94 Players 3 & 4"));
        seat_table("lobby_players_b", 2, 4);
        if (!occupied[2] && !occupied[3])
            coloured(t, LTC_TEXT_DIM, tr("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    } else {
        seat_table("lobby_players", 0, seats);
    }
    // BIOS note, when the host sits in one of the seats.
    int host_seat = -1;
    bool all_dump = true;
    for (int s = 0; s < seats; ++s) {
        if (!occupied[s]) continue;
        if (members[s].is_host) host_seat = s;
        // A player whose BIOS is not known yet counts as having no dump, so the "all agree" note
        // appears only once every occupied seat has reported one.
        all_dump &= members[s].bios_known && members[s].has_scph_dump;
    }
    if (host_seat >= 0) {
        const char* note = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
        std::string text;
        int role = LTC_GOOD;
        // The host's choice is tested first: OpenBIOS, or an unknown BIOS, settles the note
        // whatever the guests have. If the host uses its dump but one guest lacks it, the orange
        // fallback note is shown. This only words the note and selects nothing.
        if (!members[host_seat].bios_known || members[host_seat].uses_openbios) {
            text = std::string("Host has selected OpenBIOS for this session.") + note;
        } else if (all_dump) {
            text = std::string("All users agree on proprietary BIOS SCPH1001.bin for this session.") + note;
        } else {
            text = std::string("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.") + note;
            role = LTC_WARN;
        }
        // The complete sentence with its note is handed to tr as one string, so a translation has
        // to match the joined text. The string object lives past the call, which keeps the pointer
        // valid if tr returns its input.
        wrapped(t, role, tr(text.c_str()));
    }

    // Buttons.
    const float x = ImGui::GetCursorPosX();
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // The click is only remembered here and acted on at the very end, so the rest of this frame is
    // still drawn from a live session.
    const bool leave = ImGui::Button(tr("Leave Lobby"), ImVec2(130, 36));
    ImGui::PopStyleColor(4);
    if (am_host) {
        ImGui::SameLine(x + 140);
        if (ImGui::Button(tr("Settings"), ImVec2(110, 36))) {
            // Loads the session's current values before the dialog opens, so it does not show
            // stale numbers. The clamps use the dialog's own limits: a reported delay of 0 appears
            // as 2.
            n.input_delay = std::clamp(cb->input_delay ? cb->input_delay(u) : n.input_delay, 2, 20);
            n.prediction = std::clamp(cb->input_prediction ? cb->input_prediction(u) : n.prediction, 2, 16);
            if (cb->rollback_enabled) n.rollback = cb->rollback_enabled(u) != 0;
            // A LAN room has no relay, so both flags are cleared. For a server lobby the relay
            // state is stored for np_start_match, which falls back on it when it cannot ask the
            // session.
            if (n.lan_session) {
                n.online = n.relay_forced = 0;
            } else {
                if (cb->online_flag) cb->online_flag(u);
                n.relay_forced = cb->relay_forced && cb->relay_forced(u);
            }
            n.lobby_settings_dialog = 1;
        }
    }
    if (p) {
        ImGui::SameLine(x + (am_host ? 260 : 140));
        if (ImGui::Button(tr(am_host ? "Mods" : "View Mods"), ImVec2(110, 36))) n.lobby_mods_dialog = 1;
        item_tooltip(am_host ? "Pick the mods everyone in this lobby will run"
                             : "See the mods the host has enabled for this lobby",
                     true);
    }
    if (am_host) {
        // Puts the 150 pixel button against the right edge of the content area.
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 150));
        ImVec4 c = th_col(t, LTC_GOOD);
        c.w = 1;
        // The hover shade is 15 percent brighter and capped at 1, since 0.9 x 1.15 would give
        // 1.035. The pressed shade is 15 percent darker and needs no cap.
        const ImVec4 hover(std::min(c.x * 1.15f, 1.0f), std::min(c.y * 1.15f, 1.0f), std::min(c.z * 1.15f, 1.0f), 1);
        const ImVec4 active(c.x * 0.85f, c.y * 0.85f, c.z * 0.85f, 1);
        ImGui::PushStyleColor(ImGuiCol_Button, c);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, active);
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        // Needs two seated players and no guest still waiting on mods. BeginDisabled makes the
        // button return false otherwise, so np_start_match is not reached from here.
        const bool ready = taken > 1 && waiting.empty();
        ImGui::BeginDisabled(!ready);
        const bool play = ImGui::Button(tr("\xE2\x96\xB6 Play"), ImVec2(150, 36));
        ImGui::EndDisabled();
        ImGui::PopStyleColor(4);
        if (!ready)
            item_tooltip(taken <= 1 ? "Waiting for another player to join"
                                    : "Waiting for every player to install this lobby's mods");
        // Runs after the style and disabled stacks are restored, so nothing it does is affected by
        // the button's colours.
        if (play) np_start_match(m, cb);
    }
    ImGui::Spacing();
    if (p && cb->mod_plan_count) {
        if (cb->mod_plan_count(u) < 1) {
            coloured(t, LTC_TEXT_DIM, tr("No mods required \xE2\x80\x94 vanilla match."));
        } else {
            // The same list that blocks Play is named here, so the players see who is holding up
            // the start.
            if (!waiting.empty()) {
                char line[400];
                std::snprintf(line, sizeof line,
                              tr("Waiting on: %s \xE2\x80\x94 this lobby's mods are not confirmed installed there yet. "
                                 "They can open 'View Mods' to download them from the host. The match cannot start "
                                 "until then."),
                              waiting.empty() ? "another player" : waiting.c_str());
                wrapped(t, LTC_WARN, line);
            } else {
                wrapped(t, LTC_GOOD, tr("All players have this lobby's mods installed and are ready."));
            }
            wrapped(t, LTC_TEXT_DIM, tr("Mods are code that runs on your machine. Only download them from a host you trust."));
        }
    }
    // Swap requests.
    char who[64] = "";
    int from = -1;
    // The request is asked for again every frame, which refills who and from, as they are locals.
    // The seat number counts from zero, so a from of 2 is shown as P3.
    if (cb->incoming_swap_request && cb->incoming_swap_request(u, who, sizeof who, &from)) ImGui::OpenPopup("Swap seats?");
    if (ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text(tr("%s wants to swap seats with you."), who[0] ? who : "Another player");
        char line[96];
        std::snprintf(line, sizeof line, tr("They are in P%d; you would move there."), from + 1);
        coloured(t, LTC_TEXT_DIM, line);
        if (ImGui::Button(tr("Swap"), ImVec2(120, 0))) {
            // The answer is 1 to accept and 0 to decline, and the popup closes with either.
            // Closing it without an answer to the session would leave the request open to show it
            // again.
            if (cb->answer_swap_request) cb->answer_swap_request(u, 1);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button(tr("Keep my seat"), ImVec2(140, 0))) {
            if (cb->answer_swap_request) cb->answer_swap_request(u, 0);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    const int swap = cb->swap_status ? cb->swap_status(u) : 0;
    // Status of a swap you asked for: 1 is still waiting, and -1 is a refusal that stays on screen
    // until OK clears it. A value of 2 is cleared without a message, and 0 shows nothing.
    if (swap == 1) coloured(t, LTC_TEXT_DIM, tr("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    else if (swap == -1) {
        coloured(t, LTC_WARN, tr("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && cb->clear_swap_status) cb->clear_swap_status(u);
    } else if (swap == 2 && cb->clear_swap_status) {
        cb->clear_swap_status(u);
    }
    // The dialogs are drawn before the LOBBY popup is ended, so ImGui stacks them on top of it as
    // nested modals. Moving these calls below EndPopup would break that nesting.
    draw_lobby_mods(m, t, cb, am_host);
    if (am_host) draw_lobby_settings(m, t, cb);
    if (leave) {
        // Page flags are cleared before the session is told to leave. Setting seat_count to 0
        // matters because np_room_seat_count would otherwise carry this room's size into the next
        // one until a new report arrives.
        n.lan_session = n.lobby_settings_dialog = n.lobby_mods_dialog = 0;
        n.seat_count = 0;
        if (cb->leave_lobby) cb->leave_lobby(u);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
