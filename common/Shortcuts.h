// The signed-in user's shortcuts to the installed main program: one in the
// Start menu, and one on the Desktop when the user asks for it. The installer
// creates them and the uninstaller removes them at the same paths.
#pragma once

#include <string>

namespace vantrel {

// "…\Programs\Vantrel Tessivo Server\Vantrel Tessivo Server.lnk" or
// "…\Desktop\Vantrel Tessivo Server.lnk" of the current user.
std::wstring ShortcutPath(bool onDesktop);

// What the program that makes shortcuts says when the shell refuses.
struct ShortcutMessages {
    const char* cannotCreate;  // no shell link object
    const char* cannotSave;    // the link cannot be written
};

// Writes (or replaces) a shell link to the program, creating missing folders.
// The calling thread must have initialised COM.
void CreateShortcut(const std::wstring& shortcut, const std::wstring& program,
                    const ShortcutMessages& messages);

}  // namespace vantrel
