// The link between the window stand-ins (FindWindowA, FindWindowExA,
// SendMessageA) and our debug-window viewer, quillpad: a local stream socket.
//
// Where the socket lives: a directory only the user can enter, then
// "quillpad.socket" in it:
//   $QUILLPAD_DIR       when set (a setting of the stand-in layer, for tests
//                       and for users who want the socket elsewhere);
//   $XDG_RUNTIME_DIR    otherwise, when set to an absolute path (a relative
//                       one is passed over, as the XDG rules say);
//   /tmp/quillpad-UID   otherwise; the viewer creates it with mode 0700.
// Either side uses the directory only when it is a real directory (not a
// link) owned by the user and closed to everyone else, and talks only to a
// peer that runs as the same user (SO_PEERCRED).
//
// Requests follow one another on a connection, each answered by one result:
//   Request header, then textLength bytes of text, then nameLength bytes of a
//   second text, then the viewer's 8-byte result.
// A send is acknowledged only once the viewer has applied and shown it.
//
// A program keeps its connection from one request to the next (making one
// costs several times what a request costs). When a request fails on it, the
// viewer has ended or has closed the connection (it closes one that has sent
// no request for its idle time, as a program stopped in a debugger can be):
// the connection is closed and the request goes to a viewer looked up afresh,
// if there is one. A viewer still running can close even a fresh connection
// before it answers, when the program was stopped between connecting and
// sending: a request that fails on a connection the viewer took is sent once
// more on a fresh one, and only a viewer that refuses the connection (it has
// ended) or closes that one too counts as no window. A window lookup by class
// alone that the connection's viewer has answered before is answered as it
// answered then, once the connection shows that viewer still there: its
// windows never change while it runs.
//
// A program waits for the viewer's answer as long as it takes, as a Windows
// program's SendMessageA waits for a window that does not answer (a viewer
// stopped with Ctrl-Z). Tools that must not wait (quillpad --wait-shown) ask
// with a deadline instead (askWithin).
//
// Nothing here allocates or uses stdio: the programs that call the window
// stand-ins use no heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillpad {

inline constexpr std::uint32_t requestMagic = 0x44415051;  // "QPAD" in memory order

// Request kinds.
// text: the class name (if hasText); name: the window name (if hasName).
inline constexpr std::uint32_t findWindow = 1;
// handle: the parent; after: the child to start after; texts as above.
inline constexpr std::uint32_t findChildWindow = 2;
// handle: hWnd; message and wParam; text: lParam's text (if hasText).
inline constexpr std::uint32_t sendMessage = 3;
// No texts. Answered once the viewer's terminal has taken what the viewer
// showed before it (result 1), or after at most two seconds when it has not
// (result 0): for scripts that print beside the viewer, in order.
inline constexpr std::uint32_t waitShown = 4;

// Request flags: which texts are present (a null pointer is sent as absent).
inline constexpr std::uint32_t hasText = 1;
inline constexpr std::uint32_t hasName = 2;

struct Request {
  std::uint32_t magic;
  std::uint32_t kind;
  std::uint64_t handle;
  std::uint64_t after;
  std::uint64_t wParam;
  std::uint32_t message;
  std::uint32_t flags;
  std::uint32_t textLength;
  std::uint32_t nameLength;
};
static_assert(sizeof(Request) == 48);

// The most bytes of text one request may carry (both texts together); the
// viewer drops a client that announces more.
inline constexpr std::uint32_t maximumText = 64 * 1024;

// The handles the viewer answers with: its top-level window and its edit
// child. They are small numbers, not pointers.
inline constexpr std::uint64_t mainWindowHandle = 0x000A0010;
inline constexpr std::uint64_t editWindowHandle = 0x000A0020;

inline constexpr char windowClass[] = "Quillpad";
inline constexpr char windowTitle[] = "Quillpad";
inline constexpr char editClass[] = "RichEdit20A";

// A socket path and the directory it lies in.
struct SocketPath {
  char directory[108];
  char path[108];    // sizeof sockaddr_un::sun_path
  bool fromDefault;  // the /tmp fallback, which the viewer may create
};

// A request of this kind about the window handle (0: none, as for FindWindowA,
// or the desktop as a parent), with no texts; message and wParam are left 0.
Request requestAbout(std::uint32_t kind, std::uint64_t handle = 0);

// Announces the texts a request carries, given as C strings (a null one is
// absent). False when together they are longer than a request may carry.
bool attachTexts(Request& request, const char* text, const char* name);

// The request SendMessageA makes of the window handle for a message whose
// lParam is a text (WM_SETTEXT, EM_REPLACESEL), announcing that text. False
// when the text is longer than a request may carry.
bool textMessage(Request& request, std::uint64_t handle, std::uint32_t message,
                 std::uint64_t wParam, const char* text);

// Works out the location from the environment. False when the path does not
// fit a socket address (or $QUILLPAD_DIR names a relative directory); why
// is then set to a short explanation.
bool socketPath(SocketPath& where, const char** why);

// True when path is a directory (not a link) owned by this user and closed
// to group and others. why explains a refusal.
bool privateDirectory(const char* path, const char** why);

// True when the connected peer runs as this process's effective user.
bool peerIsSameUser(int socket);

// Reads or writes exactly count bytes (retrying after signals); false when
// the peer is gone first. Writes never raise SIGPIPE.
bool readFully(int socket, void* bytes, std::size_t count);
bool writeFully(int socket, const void* bytes, std::size_t count);

// Client side: sends one request to the viewer, over the kept connection or a
// new one, and waits for its result. False when there is no viewer to be
// reached (no socket, a stale socket, a directory or a peer that fails the
// checks, a viewer gone in the middle); then nothing was delivered, as far as
// this side can tell.
bool ask(const Request& request, const char* text, const char* name, std::int64_t& result);

// What became of a request asked with a deadline.
enum class Reply {
  given,     // the viewer answered: result holds its answer
  noViewer,  // no viewer to be reached, as for ask
  late,      // a viewer took the request (or left the connection waiting in
             // its queue) and did not answer in time: one stopped with Ctrl-Z
};

// Client side, for tools: sends one request over a connection of its own
// (the kept one is left alone) and waits for its result at most
// timeoutMilliseconds in all, connecting, sending and receiving. viewerProcess
// is the viewer's process id once connected (0 before).
Reply askWithin(const Request& request, const char* text, const char* name, int timeoutMilliseconds,
                std::int64_t& result, int& viewerProcess);

}  // namespace quillpad
