#pragma once
// Native dialogs: file and folder pickers and message boxes. None of them
// blocks the main loop; each answers its call when the user responds.
#include "kvo/host/host_context.hpp"

namespace kvo::shell {

// dialog.open → absolute path, [paths] (multiple) or null (cancelled).
void open_file_dialog(HostContext& ctx, const Json& args, HostAnswer answer);

// dialog.message → null at once; the box stays up on its own.
void show_message_box(HostContext& ctx, const Json& args, HostAnswer answer);

// dialog.ask (Yes/No) and dialog.confirm (OK/Cancel) → bool.
enum class Question { Ask, Confirm };
void ask_question(HostContext& ctx, const Json& args, Question kind, HostAnswer answer);

}  // namespace kvo::shell
