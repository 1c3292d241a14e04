// qvxweb: the board's nodes in a web page.
//
//   qvxweb --nodes FOLDER --token-file FILE [--listen HOST:PORT]
//          [--caller-log FILE] [--xterm FOLDER]
//
// Serves one page over HTTP and a WebSocket (Boost.Beast, one thread): the
// doors serving their console socket in FOLDER as a list (node, caller,
// speed, minutes left, door, local or remote, idle time), the tail of the
// caller log beside it, and a node's local screen live in a terminal widget
// (xterm.js) with the sysop's keys going to the door as the local keyboard's.
// Each page that opens a node is a watcher of its own on the door's socket,
// so the keyboard's hand-over between pages and qvxwatch is the door's, the
// same for all (platform/console_protocol.h).
//
// Every request needs the sysop's token: as "Authorization: Bearer TOKEN", or
// a session cookie (HttpOnly, SameSite=Strict) that the login form sets.
// Everything else gets 401 and the login form, no node data. A WebSocket is
// taken only from the page's own origin. A malformed message from a page
// closes its socket; a page that stops reading is dropped, and the doors are
// read on whatever the pages do.
//
// With no page open nothing runs: no connection to any door, no folder
// watched, no timer. With pages open the node folder and the caller log are
// watched with inotify, never polled.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <utility>   // before Boost.Asio, which takes std::exchange from it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console_node.h"
#include "platform/console_protocol.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/screen_snapshot.h"
#include "tools/console_hello.h"
#include "tools/program_help.h"
#include "tools/qvxweb_page.h"
#include "tools/web_keys.h"

#ifndef QVX_XTERM_DIR
// Must stay a string literal, as must the installed one: main() joins this to "/lib/xterm.js" by
// literal concatenation.
#define QVX_XTERM_DIR ""
#endif
#ifndef QVX_XTERM_INSTALLED_DIR
#define QVX_XTERM_INSTALLED_DIR ""
#endif

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace wire = pc::consolewire;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using json = nlohmann::json;

constexpr ProgramHelp HELP = {
    "qvxweb",
    "usage: qvxweb --nodes FOLDER --token-file FILE [--listen HOST:PORT] [--caller-log FILE] [--xterm FOLDER]\n",
    "Serves the board's nodes as a web page: every door serving its console socket in FOLDER\n"
    "(DOS_CONSOLE=socket:FOLDER/NAME) with its caller, speed, minutes left, door, local or\n"
    "remote and idle time, the tail of the caller log, and a node's local screen live, with\n"
    "the keys typed there going to the door as its local keyboard's (F2 throws the caller off,\n"
    "F10 chats, Alt-H pages the status lines). One page holds a node's keyboard at a time, as\n"
    "with qvxwatch: a key from another takes it over.\n"
    "\n"
    "  --nodes FOLDER       the folder of the doors' console sockets\n"
    "  --token-file FILE    the sysop's token, in a file only its owner may read\n"
    "  --listen HOST:PORT   the address to serve (127.0.0.1:8337 unless told)\n"
    "  --caller-log FILE    the caller log whose tail the page shows\n"
    "  --xterm FOLDER       the xterm.js package (lib/xterm.js, css/xterm.css)\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
    "\n"
    "Every request needs the token, as \"Authorization: Bearer TOKEN\" or through the page's\n"
    "login form (an HttpOnly, SameSite=Strict cookie); without it the answer is 401. Serve it\n"
    "beyond this machine only behind a TLS proxy. No settings are read.\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for a wrong argument.\n",
};

constexpr const char* DEFAULT_HOST = "127.0.0.1";
constexpr unsigned short DEFAULT_PORT = 8337;
constexpr const char* COOKIE_NAME = "qvxweb_session";
// At the 65th login the oldest session is forgotten, and its browser has to log in again.
constexpr std::size_t MAX_SESSIONS = 64;
// 1,048,576 bytes, counting the message being written. Screens add little to it, since at most one
// picture waits, and it waits as a snapshot rather than as text.
constexpr std::size_t PAGE_QUEUE_LIMIT = 1 << 20;     // bytes queued to a page before it counts as gone
constexpr auto PAGE_WRITE_LIMIT = std::chrono::seconds(10);   // one write that long: the page stopped reading
constexpr std::size_t PAGE_MESSAGE_LIMIT = 4096;
// The kernel's buffer of a page's socket: a few whole screens. Fixed, so that
// a page that stops reading holds no more than this and its stall shows.
constexpr int PAGE_SEND_BUFFER = 64 * 1024;
// The largest message taken from a door: a screen of the most cells, at two bytes a cell. It
// bounds what takeMessages() will wait for, and so how far its buffer can grow.
constexpr std::size_t DOOR_MESSAGE_LIMIT = wire::HEADER_BYTES + wire::SCREEN_HEADER_BYTES + pc::CONSOLE_MAX_CELLS * 2;
constexpr std::size_t LOG_TAIL_LINES = 40;
// Enough for the 40 lines while they average no more than about 409 bytes (16384 / 40). Longer
// lines give a shorter tail.
constexpr std::size_t LOG_TAIL_BYTES = 16384;

struct Options {
    std::string host = DEFAULT_HOST;
    unsigned short port = DEFAULT_PORT;
    std::string nodes, tokenFile, callerLog, xterm;
};

// Turns a CP437 field into UTF-8 for JSON. It stops at the first NUL, so a padded fixed-width
// field loses its padding, and control bytes become spaces: 'A', 0x09, 'B' gives "A B".
std::string cp437Text(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == 0) break;
        char utf8[4];
        out.append(utf8, pc::cp437ToUtf8(b < 0x20 ? ' ' : b, utf8));
    }
    return out;
}

// Callers pass what the client sent as a and the secret as b, so the loop's length follows the
// client's own input. Differing lengths start diff at 1, because a missing byte of b counts as 0:
// without that, "ab" followed by a NUL would equal "ab".
bool sameSecret(const std::string& a, const std::string& b) {
    // Every byte compared, whatever the first difference.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

// The token file: a regular file of ours that nobody else may read or write.
bool readToken(const std::string& path, std::string& token, std::string& error) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below use fstat
    // on this descriptor, so they are about the very file that is read, even if the path is
    // replaced meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    // The mask 077 covers every permission of group and others: mode 0600 leaves 0 and passes,
    // 0640 leaves 040 and is refused.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        error = "it must be a file of this user's that only its owner can read (chmod 600)";
        return false;
    }
    char buffer[1024];
    // One read is enough: a completely filled buffer may mean that more follows, so it is refused
    // below instead of using a token cut short.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < 0) {
        error = std::strerror(errno);
        return false;
    }
    token.assign(buffer, static_cast<std::size_t>(n));
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    // An empty token must not get through: formField() returns an empty string when the login form
    // has no token field, and that would then match.
    if (token.empty() || static_cast<std::size_t>(n) == sizeof buffer) {
        error = token.empty() ? "it holds no token" : "the token is longer than 1000 bytes";
        return false;
    }
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. A token without spaces or control characters can be sent
    // unchanged in a header.
    for (const char c : token) {
        if (c <= 0x20 || c >= 0x7F) {
            error = "the token must be one word of printable ASCII";
            return false;
        }
    }
    return true;
}

// Gives two hex digits for each random byte, so the 32 bytes asked for a session make 64
// characters, none of which needs quoting in a cookie.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from what
    // it has.
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) std::abort();   // no randomness: no session may be made
        got += static_cast<std::size_t>(n);
    }
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : raw) {
        // High half first: 0xA7 becomes "a7".
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
    return out;
}

// ---------------------------------------------------------------- a door's console socket

// One watcher's connection to a door: messages in, keys out.
class DoorLink : public std::enable_shared_from_this<DoorLink> {
public:
    // What the link tells its owner. The payload points into the link's receive buffer and holds
    // for the length of the call. ended comes at most once, and not at all after the owner itself
    // has called close().
    struct Events {
        std::function<void(std::uint8_t type, const std::uint8_t* payload, std::size_t length)> message;
        std::function<void()> ended;
    };

    DoorLink(asio::io_context& io, std::string path, Events events)
        : socket_(io), path_(std::move(path)), events_(std::move(events)) {}

    // Separate from the constructor because shared_from_this() needs a shared_ptr that already
    // owns the object. Each pending operation holds self, so the link outlives its owner's pointer
    // until the last handler has run.
    void start() {
        auto self = shared_from_this();
        socket_.async_connect(local::endpoint(path_), [self](const beast::error_code& ec) {
            // A failed connection and a socket of another user end the link alike. connected_ is
            // set after this test, so keys queued early are not written to a peer that fails it.
            if (ec || !self->peerIsUs()) return self->end();
            self->connected_ = true;
            if (!self->out_.empty()) self->write();
            self->read();
        });
    }

    // Queues one KEY message: the key's high byte first, then its low byte, then the modifiers.
    // Key 0x1E61 goes out as 1E 61.
    void sendKey(std::uint16_t key, std::uint8_t modifiers) {
        std::string message(wire::HEADER_BYTES + wire::KEY_BYTES, '\0');
        auto* m = reinterpret_cast<std::uint8_t*>(message.data());
        wire::putHeader(m, wire::KEY, wire::KEY_BYTES);
        m[4] = static_cast<std::uint8_t>(key >> 8);
        m[5] = static_cast<std::uint8_t>(key);
        m[6] = modifiers;
        out_.push_back(std::move(message));
        // The front message stays queued until its write completes, so a size of 1 means no write
        // is under way. With more queued, the completion in write() sends the next; two
        // async_write calls at once could mix their bytes.
        if (out_.size() == 1 && connected_) write();   // keys before the connection wait for it
    }

    // Clearing the events first silences the link: the operations that closing aborts still reach
    // end(), which then finds nobody to tell. It also destroys the stored functions, perhaps while
    // one is running, which is why the callers run a copy or a moved-out function.
    void close() {
        events_ = {};
        beast::error_code ignored;
        socket_.close(ignored);
    }

private:
    // The door must run as this user: keys sent to another user's socket
    // could reach anything.
    bool peerIsUs() {
        // The kernel supplies these credentials, not the peer. A failed query counts as a
        // stranger.
        ucred peer{};
        socklen_t length = sizeof peer;
        return getsockopt(socket_.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
    }

    void read() {
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_), [self](const beast::error_code& ec, std::size_t n) {
            if (ec) return self->end();
            // A stream read may return part of a message or several at once, so bytes gather in
            // in_ until takeMessages() can cut whole messages from them.
            self->in_.insert(self->in_.end(), self->chunk_, self->chunk_ + n);
            if (!self->takeMessages()) return self->end();
            self->read();
        });
    }

    // Hands each complete message to the owner and keeps an incomplete one for the next read.
    // False means the link has to end: a malformed header, or an owner that closed it.
    bool takeMessages() {
        std::size_t at = 0;
        while (in_.size() - at >= wire::HEADER_BYTES) {
            const std::uint8_t* header = in_.data() + at;
            const std::size_t length = wire::headerLength(header);
            // Checked before waiting for the payload, so an oversized length is refused at once
            // rather than collected.
            if (header[1] != 0 || wire::HEADER_BYTES + length > DOOR_MESSAGE_LIMIT) return false;
            if (in_.size() - at < wire::HEADER_BYTES + length) break;
            // A copy: the handler may close this link, and its function with it.
            const auto handler = events_.message;
            if (!handler) return false;
            handler(header[0], header + wire::HEADER_BYTES, length);
            // read() then calls end(), which finds no ended function any more, so the owner gets
            // no report of its own closing.
            if (!events_.message) return false;   // closed from inside
            at += wire::HEADER_BYTES + length;
        }
        // One erase after the loop, not one per message: the payload pointers stay good while
        // handlers run, and the leftover bytes are moved just once.
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    void write() {
        auto self = shared_from_this();
        // The buffer refers to the string in the deque, not to a copy. push_back on a deque leaves
        // its elements in place, so keys may be queued meanwhile, but the front must not be popped
        // before completion.
        asio::async_write(socket_, asio::buffer(out_.front()), [self](const beast::error_code& ec, std::size_t) {
            if (ec) return self->end();
            self->out_.pop_front();
            if (!self->out_.empty()) self->write();
        });
    }

    void end() {
        // Moved out before close() clears the events, and called last, when the socket is already
        // closed, so the owner may let go of the link or open another from inside it.
        auto ended = std::move(events_.ended);
        close();
        if (ended) ended();
    }

    local::socket socket_;
    std::string path_;
    Events events_;
    std::uint8_t chunk_[16384];
    // Bytes received that do not yet make a whole message.
    std::vector<std::uint8_t> in_;
    // Keys to send; the front one is being written, or waits for the connection.
    std::deque<std::string> out_;
    bool connected_ = false;
};

// ---------------------------------------------------------------- the server

class Page;

struct NodeEntry {
    std::shared_ptr<DoorLink> link;   // the list's own watcher
    ino_t inode = 0;                  // of the socket file it connected to
    // Set by the door's HELLO. Until then the entry is left out of the list sent to pages.
    bool greeted = false;
    ConsoleHello hello;
    // The door's own count, which includes this list's link; nodesMessage() takes that one off
    // again.
    int watchers = 0;
    bool haveNode = false;
    pc::ConsoleNode node;
    // When node arrived. The idle time in it is added to from here, so the steady clock is used:
    // changes to the system time do not move it.
    std::chrono::steady_clock::time_point nodeAt;
};

// The state shared by all connections. Handlers on the one thread in io.run() use it without
// locks, so a second thread there would need them. Pages hold a reference to it and the links'
// functions a plain pointer, so it must outlive the loop.
struct Server {
    // The first member, hence destroyed last: the inotify descriptor and the door links below use
    // it until they are gone themselves.
    asio::io_context io;
    Options options;
    std::string token;
    std::set<std::string> sessions;
    // The same identifiers as in sessions, oldest first, to know which to forget when there are
    // too many. The two must change together.
    std::deque<std::string> sessionOrder;
    // Plain pointers: an open page is kept alive by its own pending read, and drop() takes it out
    // of this set before that ends.
    std::set<Page*> pages;
    std::map<std::string, NodeEntry> nodes;   // by socket file name
    // Not null exactly while the folders are being watched; nodeEnded() and readInotify() test it
    // to see whether any page is still there.
    std::unique_ptr<asio::posix::stream_descriptor> inotify;
    int nodesWatch = -1, logWatch = -1;
    std::string logName;   // the caller log's name in the folder watched
    char inotifyBuffer[4096];
    std::vector<std::string> logLines;

    void pageOpened(Page* page);
    void pageClosed(Page* page);
    void broadcast(const std::string& text);
    std::string nodesMessage() const;
    std::string logMessage() const;
    void scanNodes();
    void openNode(const std::string& name, ino_t inode);
    void nodeMessage(const std::string& name, std::uint8_t type, const std::uint8_t* p, std::size_t n);
    void nodeEnded(const std::string& name, ino_t inode);
    bool readLog();
    void startWatching();
    void stopWatching();
    void readInotify();
};

std::string nodePath(const Server& server, const std::string& name) { return server.options.nodes + "/" + name; }

// Names come from pages as well as from the folder. With no slash and no leading dot, the joined
// path names something directly in the nodes folder; "../other" is refused.
bool validNodeName(const std::string& name) {
    return !name.empty() && name.size() < 100 && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name[0] != '.';
}

// A page's WebSocket: the list and the log, and the one node it has open.
class Page : public std::enable_shared_from_this<Page> {
public:
    Page(Server& server, tcp::socket socket) : server_(server), ws_(std::move(socket)), stall_(server.io) {}

    void accept(http::request<http::string_body> request) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().set_option(asio::socket_base::send_buffer_size(PAGE_SEND_BUFFER), ignored);
        // Beast's suggested server settings time out the handshake and an idle connection, with
        // pings to tell a quiet page from a vanished one. A page that disappears without closing
        // thus ends its read and is dropped.
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(PAGE_MESSAGE_LIMIT);
        auto self = shared_from_this();
        ws_.async_accept(request, [self](const beast::error_code& ec) {
            if (ec) return;
            // Before pageOpened(), whose first messages send() would otherwise discard. A page
            // whose handshake fails stays closed, never enters the set and goes away with this
            // handler.
            self->open_ = true;
            self->server_.pageOpened(self.get());
            self->read();
        });
    }

    // Queues a text message and starts writing if nothing is under way. With 700,000 bytes
    // waiting, a message of 400,000 passes the limit and drops the page instead.
    void send(const std::string& text) {
        if (!open_) return;
        queuedBytes_ += text.size();
        if (queuedBytes_ > PAGE_QUEUE_LIMIT) return drop();
        out_.push_back(text);
        if (!writing_) write();
    }

    // Ends the view after the door has gone or sent a screen that cannot be decoded. A name other
    // than the one open now belongs to an earlier view and is ignored.
    void viewEnded(const std::string& name) {
        if (name != viewing_) return;
        // This destroys the link's functions, yet name, captured by one of them, stays valid:
        // DoorLink is running a copy or a moved-out function that holds it.
        closeView();
        send(json{{"type", "ended"}, {"node", name}}.dump());
    }

    void drop() {
        if (!open_) return;
        // Cleared first, so that the read, write and timer handlers that closing sets off return
        // at once from their own drop(), and the page is taken off the server once.
        open_ = false;
        closeView();
        stall_.cancel();
        // If this was the last page, the server stops watching and closes its links to all doors,
        // possibly while a broadcast is still under way.
        server_.pageClosed(this);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    // Keeps one read pending while the page is open, which also keeps the page alive. A binary
    // message is refused like a malformed one.
    void read() {
        auto self = shared_from_this();
        ws_.async_read(in_, [self](const beast::error_code& ec, std::size_t) {
            if (ec) return self->drop();
            const std::string text = beast::buffers_to_string(self->in_.data());
            self->in_.consume(self->in_.size());
            if (!self->ws_.got_text() || !self->take(text)) return self->drop();
            self->read();
        });
    }

    // A message from the page; false for one that may not be sent.
    bool take(const std::string& text) {
        // With exceptions off, bad JSON gives a discarded value, which is not an object and fails
        // the next test.
        const json message = json::parse(text, nullptr, false);
        if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) return false;
        const std::string type = message["type"];
        if (type == "open") {
            if (!message.contains("node") || !message["node"].is_string()) return false;
            const std::string name = message["node"];
            if (!validNodeName(name)) return false;
            openView(name);
            return true;
        }
        if (type == "close") {
            closeView();
            return true;
        }
        if (type == "key") {
            // json's value() throws when a member has another type than its default, so the flags
            // are checked before it is used below. A missing flag counts as false.
            for (const char* flag : {"shift", "ctrl", "alt"}) {
                if (message.contains(flag) && !message[flag].is_boolean()) return false;
            }
            if (!message.contains("key") || !message["key"].is_string()) return false;
            const std::string name = message["key"];
            if (name.size() > 32) return false;
            const bool alt = message.value("alt", false);
            const std::uint16_t key =
                webkeys::biosKeyOf(name, message.value("shift", false), message.value("ctrl", false), alt);
            // A key no PC keyboard has goes nowhere; a key with no node open neither.
            if (key != 0 && view_) view_->sendKey(key, pc::modifiersOfKey(key, alt));
            return true;
        }
        return false;
    }

    // Connects this page to a node as a separate watcher, closing the one it had. Opening the same
    // node again makes a new connection, and with it a full redraw.
    void openView(const std::string& name) {
        closeView();
        viewing_ = name;
        // The terminal may still show another node, so the first picture must be sent whole and
        // with its size, not as a difference.
        haveShown_ = false;
        // Weak, because the page owns the link and the link owns these functions: a strong pointer
        // would make a ring that keeps both alive.
        std::weak_ptr<Page> weak = shared_from_this();
        DoorLink::Events events;
        events.message = [weak, name](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
            if (auto page = weak.lock()) page->viewMessage(name, type, p, n);
        };
        events.ended = [weak, name] {
            if (auto page = weak.lock()) page->viewEnded(name);
        };
        view_ = std::make_shared<DoorLink>(server_.io, nodePath(server_, name), std::move(events));
        view_->start();
    }

    void closeView() {
        if (view_) view_->close();
        view_.reset();
        viewing_.clear();
        // A picture still waiting is forgotten; otherwise the former node's screen could go out
        // under the name of the next.
        screenPending_ = false;
    }

    // Takes what the open node's door sends: screens and keyboard status. Other types, HELLO and
    // NODE among them, are left to the list's own link.
    void viewMessage(const std::string& name, std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        if (type == wire::SCREEN) {
            if (!pc::decodeScreenPayload(p, n, latest_)) return viewEnded(name);
            // Only the newest picture waits: a page that reads slowly gets fewer of them.
            screenPending_ = true;
            // When a write is under way nothing is started here: its completion calls write()
            // again, which picks up the newest picture.
            if (!writing_) write();
        } else if (type == wire::STATUS && n == wire::STATUS_BYTES) {
            send(json{{"type", "keyboard"}, {"node", name}, {"watchers", p[0]}, {"self", p[1]}, {"holder", p[2]}}.dump());
        }
    }

    // Turns the newest picture into terminal output relative to the last one sent. Call it just
    // when the result will be sent, because it records that picture as shown.
    std::string screenMessage() {
        const bool resized = !haveShown_ || shown_.rows != latest_.rows || shown_.columns != latest_.columns;
        // The difference is taken from the picture last sent, not the one last received. If B and
        // C arrive while A is being written, B is skipped and the changes from A to C are sent, so
        // the terminal still ends up right.
        std::string ansi = pc::snapshotAsAnsi(latest_, haveShown_ ? &shown_ : nullptr);
        shown_ = latest_;
        haveShown_ = true;
        json message{{"type", "screen"}, {"node", viewing_}, {"data", ansi}};
        if (resized) {
            message["rows"] = latest_.rows;
            message["columns"] = latest_.columns;
        }
        return message.dump();
    }

    // Starts the next write; the caller makes sure none is under way. Queued texts go first, and a
    // waiting picture is made into text when the queue is empty, as late as possible, so that it
    // is the newest.
    void write() {
        if (out_.empty() && screenPending_) {
            screenPending_ = false;
            std::string text = screenMessage();
            queuedBytes_ += text.size();
            out_.push_back(std::move(text));
        }
        if (out_.empty() || !open_) return;
        writing_ = true;
        ws_.text(true);
        auto self = shared_from_this();
        // The limit starts anew for each message. Setting or cancelling the timer ends the former
        // wait with an error code, so its handler does nothing.
        stall_.expires_after(PAGE_WRITE_LIMIT);
        stall_.async_wait([self](const beast::error_code& ec) {
            if (!ec) self->drop();   // the page stopped reading
        });
        // The text is used in place and must stay at the front until the handler runs. The handler
        // then goes on with whatever gathered meanwhile; after a drop, write() stops at the closed
        // page.
        ws_.async_write(asio::buffer(out_.front()), [self](const beast::error_code& ec, std::size_t) {
            self->writing_ = false;
            self->stall_.cancel();
            if (ec) return self->drop();
            self->queuedBytes_ -= self->out_.front().size();
            self->out_.pop_front();
            self->write();
        });
    }

    Server& server_;
    websocket::stream<beast::tcp_stream> ws_;
    asio::steady_timer stall_;
    beast::flat_buffer in_;
    std::deque<std::string> out_;
    std::size_t queuedBytes_ = 0;
    bool writing_ = false, open_ = false;
    std::shared_ptr<DoorLink> view_;
    std::string viewing_;
    pc::ScreenSnapshot latest_{}, shown_{};
    bool haveShown_ = false, screenPending_ = false;
};

void Server::broadcast(const std::string& text) {
    // A page dropped on the way leaves the set: walk a copy.
    const std::vector<Page*> now(pages.begin(), pages.end());
    for (Page* page : now) {
        // The pointer is looked up before it is used: a page dropped earlier in this loop may no
        // longer exist.
        if (pages.count(page) != 0) page->send(text);
    }
}

std::string Server::nodesMessage() const {
    json list = json::array();
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [name, entry] : nodes) {
        if (!entry.greeted) continue;
        // The list's own link is one of the watchers the door counts: 3 there means 2 others.
        // Before the first STATUS the count is 0, and max() keeps it from becoming -1.
        json n{{"name", name}, {"program", entry.hello.program}, {"pid", entry.hello.pid},
               {"folder", entry.hello.folder}, {"watchers", std::max(entry.watchers - 1, 0)}};
        if (entry.haveNode) {
            const auto since = std::chrono::duration_cast<std::chrono::seconds>(now - entry.nodeAt).count();
            // Indexed by the node's mode, so the order must match its values; a new mode needs its
            // name added here.
            static const char* const MODES[] = {"none", "local", "remote"};
            n["node"] = entry.node.node;
            // dump() throws on text that is not valid UTF-8, so the door's CP437 bytes are
            // converted first.
            n["caller"] = cp437Text(entry.node.caller);
            n["bps"] = entry.node.bps;
            n["minutesLeft"] = entry.node.minutesLeft;
            n["door"] = cp437Text(entry.node.door);
            n["mode"] = MODES[entry.node.mode];
            // The door's figure is as old as its message: 20 seconds idle, received 15 seconds
            // ago, is shown as 35.
            n["idle"] = entry.node.idleSeconds + static_cast<std::uint64_t>(since);
        }
        list.push_back(std::move(n));
    }
    return json{{"type", "nodes"}, {"nodes", std::move(list)}}.dump();
}

std::string Server::logMessage() const {
    return json{{"type", "log"}, {"file", options.callerLog}, {"lines", logLines}}.dump();
}

// Watching starts before the first messages, so the log sent here has just been read. The first
// page's node list is still empty, as the links are only connecting; each door is added by a
// broadcast once it has greeted.
void Server::pageOpened(Page* page) {
    pages.insert(page);
    if (pages.size() == 1) startWatching();
    page->send(nodesMessage());
    if (!options.callerLog.empty()) page->send(logMessage());
}

void Server::pageClosed(Page* page) {
    pages.erase(page);
    if (pages.empty()) stopWatching();
}

// Connects the list's own watcher to the socket at name. The inode goes into the ended function,
// so an end reported late for an old socket does not take away the link to its successor.
void Server::openNode(const std::string& name, ino_t inode) {
    NodeEntry& entry = nodes[name];
    entry.inode = inode;
    DoorLink::Events events;
    events.message = [this, name](std::uint8_t type, const std::uint8_t* p, std::size_t n) { nodeMessage(name, type, p, n); };
    events.ended = [this, name, inode] {
        // Posted: the link's own handler is still on the stack.
        asio::post(io, [this, name, inode] { nodeEnded(name, inode); });
    };
    entry.link = std::make_shared<DoorLink>(io, nodePath(*this, name), std::move(events));
    entry.link->start();
}

// Brings the entry up to date from a message of the list's link and tells the pages when something
// they show has changed.
void Server::nodeMessage(const std::string& name, std::uint8_t type, const std::uint8_t* p, std::size_t n) {
    const auto found = nodes.find(name);
    if (found == nodes.end()) return;
    NodeEntry& entry = found->second;
    bool changed = false;
    if (!entry.greeted) {
        // The first message must be a valid HELLO. nodeEnded() erases the entry that the reference
        // points to, hence the return at once; the link notices that it was closed from inside its
        // handler.
        if (type != wire::HELLO || !decodeConsoleHello(p, n, entry.hello)) return nodeEnded(name, entry.inode);
        entry.greeted = true;
        changed = true;
    } else if (type == wire::STATUS && n == wire::STATUS_BYTES) {
        // A STATUS may also report just a change of the keyboard's holder, which the list does not
        // show, so it is passed on for a new count alone.
        changed = entry.watchers != p[0];
        entry.watchers = p[0];
    } else if (type == wire::NODE) {
        pc::ConsoleNode node;
        // A NODE message that cannot be decoded is ignored and the last good one stays on show.
        if (pc::decodeNodePayload(p, n, node)) {
            entry.node = node;
            entry.haveNode = true;
            entry.nodeAt = std::chrono::steady_clock::now();
            changed = true;
        }
    }
    // SCREEN: the list shows no screens.
    if (changed) broadcast(nodesMessage());
}

// The link to the socket `inode` at `name` has ended (a link to a newer socket there is left alone).
void Server::nodeEnded(const std::string& name, ino_t inode) {
    const auto found = nodes.find(name);
    // Makes a second report harmless: the entry is gone by then, or already belongs to another
    // socket.
    if (found == nodes.end() || found->second.inode != inode) return;
    if (found->second.link) found->second.link->close();
    // Kept before the erase. An entry that never greeted was not on any page, so its going needs
    // no message.
    const bool shown = found->second.greeted;
    nodes.erase(found);
    if (shown) broadcast(nodesMessage());
    // The next door on the same path may have made its socket before this
    // one's end was read; one left behind by a killed door is not tried again.
    struct stat st {};
    // The broadcast above may have dropped the last page and stopped the watching, so inotify is
    // tested afterwards: with nobody looking, no new link is opened.
    if (inotify && lstat(nodePath(*this, name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino != inode) {
        openNode(name, st.st_ino);
    }
}

// Compares the folder with the known nodes and connects to new sockets. It removes no entry whose
// file has vanished, since the end of the connection does that. A folder that cannot be opened
// changes nothing.
void Server::scanNodes() {
    DIR* dir = opendir(options.nodes.c_str());
    if (dir == nullptr) return;
    std::map<std::string, ino_t> present;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!validNodeName(name)) continue;
        struct stat st {};
        // lstat, so that a symbolic link counts as itself and not as the socket it points to.
        if (lstat(nodePath(*this, name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) present[name] = st.st_ino;
    }
    closedir(dir);
    for (const auto& [name, inode] : present) {
        const auto known = nodes.find(name);
        if (known == nodes.end()) {
            openNode(name, inode);
        } else if (known->second.inode != inode) {
            nodeEnded(name, known->second.inode);   // another door's socket at a known name: it finds the new one
        }
    }
}

// The last lines of the caller log, CP437 as UTF-8. True when they changed.
bool Server::readLog() {
    std::vector<std::string> lines;
    const int fd = open(options.callerLog.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        std::string text;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // Of a file of 20,000 bytes, reading starts at 3,616. A shorter file is read from its
            // beginning.
            const off_t from = st.st_size > static_cast<off_t>(LOG_TAIL_BYTES) ? st.st_size - static_cast<off_t>(LOG_TAIL_BYTES) : 0;
            text.resize(LOG_TAIL_BYTES);
            const ssize_t n = pread(fd, text.data(), text.size(), from);
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            // Reading from the middle most likely starts inside a line, so everything up to the
            // first newline goes; with no newline at all, nothing is kept.
            if (from > 0) {
                const std::size_t newline = text.find('\n');
                text.erase(0, newline == std::string::npos ? text.size() : newline + 1);   // a line cut off
            }
        }
        close(fd);
        std::size_t start = 0;
        // Text after the last newline counts as a line too, while a final newline adds no empty
        // one: "a\r\nb\n" gives "a" and "b".
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] == '\x1a') break;   // the end-of-file mark
            lines.push_back(cp437Text(line));
            start = end + 1;
        }
        if (lines.size() > LOG_TAIL_LINES) lines.erase(lines.begin(), lines.end() - LOG_TAIL_LINES);
    }
    // A log that is missing or cannot be opened gives no lines, which counts as a change if some
    // were shown. Equal lines return false and spare the pages a message.
    if (lines == logLines) return false;
    logLines = std::move(lines);
    return true;
}

// Called when the first page opens. If inotify cannot be had, the page still gets the log and the
// nodes as they are now, without later changes.
void Server::startWatching() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0) {
        inotify = std::make_unique<asio::posix::stream_descriptor>(io, fd);
        nodesWatch = inotify_add_watch(fd, options.nodes.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM);
        if (!options.callerLog.empty()) {
            // The folder, not the file: a log written anew or moved in is seen too.
            const std::size_t slash = options.callerLog.find_last_of('/');
            // "logs/caller.log" is watched through "logs", a bare name through ".", and for
            // "/caller.log" max() keeps the one slash, so that the folder is "/" and not empty.
            const std::string folder = slash == std::string::npos ? "." : options.callerLog.substr(0, std::max<std::size_t>(slash, 1));
            logWatch = inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE);
            logName = slash == std::string::npos ? options.callerLog : options.callerLog.substr(slash + 1);
        }
        readInotify();
    }
    if (!options.callerLog.empty()) readLog();
    // After the watch is set: a socket made in between is found by this scan or reported by
    // inotify, and one seen by both is already known by its inode. Scanning first could miss it.
    scanNodes();
}

// Called when the last page has closed. Closing the descriptor aborts the pending read, whose
// handler then returns without touching anything.
void Server::stopWatching() {
    if (inotify) {
        beast::error_code ignored;
        inotify->close(ignored);
        inotify.reset();
    }
    nodesWatch = logWatch = -1;
    for (auto& [name, entry] : nodes) {
        // Closing clears the links' functions, so none of them reports its end. A nodeEnded()
        // already posted finds no entry.
        if (entry.link) entry.link->close();
    }
    // Any broadcast() can lead here by dropping the last page, so a reference or iterator into
    // nodes must not be used after one.
    nodes.clear();
}

void Server::readInotify() {
    inotify->async_read_some(asio::buffer(inotifyBuffer), [this](const beast::error_code& ec, std::size_t n) {
        if (ec) return;   // closed: no page is open
        bool nodesChanged = false, logChanged = false;
        // Events vary in length: a fixed header, then len bytes of name with padding. The step
        // must include len to land on the next header.
        for (std::size_t at = 0; at + sizeof(inotify_event) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(inotifyBuffer + at);
            if (event->wd == nodesWatch) nodesChanged = true;
            // A separate test, not an else: if the log lies in the nodes folder, inotify gives
            // both watches the same descriptor, and one event may concern both. Events about the
            // folder itself carry no name, hence the test of len.
            if (event->wd == logWatch && event->len > 0 && logName == event->name) logChanged = true;
            at += sizeof(inotify_event) + event->len;
        }
        if (nodesChanged) scanNodes();   // an ended door's socket goes with its connection
        if (logChanged && readLog()) broadcast(logMessage());
        // A broadcast above may have dropped the last page and removed the descriptor, so it is
        // tested before reading on.
        if (inotify) readInotify();
    });
}

// ---------------------------------------------------------------- HTTP

std::string cookieValue(const http::request<http::string_body>& request, const std::string& name) {
    const auto header = request[http::field::cookie];
    std::string_view rest(header.data(), header.size());
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        std::string_view part = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
            return std::string(part.substr(name.size() + 1));
        }
    }
    return {};
}

bool bearerGiven(const http::request<http::string_body>& request) {
    return !request[http::field::authorization].empty();
}

// A bearer header decides alone: a wrong token is refused without trying the cookie. Sessions are
// compared one by one with sameSecret() rather than looked up in the set, whose ordering
// comparison stops at the first difference.
bool authorised(const Server& server, const http::request<http::string_body>& request) {
    const auto header = request[http::field::authorization];
    const std::string_view bearer = "Bearer ";
    if (header.size() > bearer.size() && std::string_view(header.data(), bearer.size()) == bearer) {
        return sameSecret(std::string(header.substr(bearer.size())), server.token);
    }
    const std::string session = cookieValue(request, COOKIE_NAME);
    if (session.empty()) return false;
    for (const std::string& known : server.sessions) {
        if (sameSecret(session, known)) return true;
    }
    return false;
}

// The value of a field of an application/x-www-form-urlencoded body.
std::string formField(const std::string& body, const std::string& name) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            std::string value;
            for (std::size_t i = name.size() + 1; i < pair.size(); ++i) {
                if (pair[i] == '+') value += ' ';
                else if (pair[i] == '%' && i + 2 < pair.size() && std::isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                         std::isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
                    // Both digits have been checked, so stoi cannot throw here.
                    value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else value += pair[i];
            }
            return value;
        }
        start = end + 1;
    }
    return {};
}

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The page may only be what it says: no framing by other sites, no script
// from anywhere but here.
void securityHeaders(http::response<http::string_body>& response) {
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    // Scripts fall under default-src and must come from this server as files; the allowance for
    // inline code is for styles alone.
    response.set("Content-Security-Policy",
                 "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
}

// One HTTP connection, its requests served in turn: read(), handle(), respond(), then read() again
// if the connection is kept. The pending operation keeps the object alive. For a WebSocket the
// socket moves to a Page and this object ends.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(Server& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

    void read() {
        // A parser serves one message, so each request gets a new one. buffer_ is kept, since it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(8192);
        parser_->body_limit(4096);
        // The deadline stays in force until it is set again, so it covers the wait on an idle kept
        // connection, the request and the answer to it.
        stream_.expires_after(std::chrono::seconds(30));
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](const beast::error_code& ec, std::size_t) {
            if (ec) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                return;
            }
            self->handle(self->parser_->release());
        });
    }

private:
    void respond(http::request<http::string_body>& request, http::status status, std::string type, std::string body,
                 const std::string& cookie = {}, const std::string& location = {}) {
        // Shared with the completion handler, because async_write refers to the response without
        // copying it.
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "qvxweb");
        response->set(http::field::content_type, type);
        securityHeaders(*response);
        if (!cookie.empty()) response->set(http::field::set_cookie, cookie);
        if (!location.empty()) response->set(http::field::location, location);
        if (status == http::status::unauthorized) response->set(http::field::www_authenticate, "Bearer realm=\"qvxweb\"");
        response->body() = std::move(body);
        response->keep_alive(request.keep_alive());
        // Sets Content-Length from the body, so it must come after the body is in place.
        response->prepare_payload();
        auto self = shared_from_this();
        http::async_write(stream_, *response, [self, response](const beast::error_code& ec, std::size_t) {
            if (ec || !response->keep_alive()) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    void loginPage(http::request<http::string_body>& request, bool failed) {
        respond(request, http::status::unauthorized, "text/html; charset=utf-8", qvxweb::loginPage(failed));
    }

    // The WebSocket's Origin must be the page's own: this Host, over HTTP or
    // (behind a TLS proxy) HTTPS. A client with the bearer header is no page
    // another site could have opened, and may send none.
    bool originAllowed(const http::request<http::string_body>& request) const {
        const std::string origin(request[http::field::origin]);
        const std::string host(request[http::field::host]);
        if (origin.empty()) return bearerGiven(request);
        return !host.empty() && (origin == "http://" + host || origin == "https://" + host);
    }

    void handle(http::request<http::string_body> request) {
        const std::string target(request.target());
        const std::string path = target.substr(0, target.find('?'));
        // Before the authorisation test, since whoever logs in has no session yet.
        if (path == "/login" && request.method() == http::verb::post) {
            if (!sameSecret(formField(request.body(), "token"), server_.token)) return loginPage(request, true);
            const std::string session = randomHex(32);
            server_.sessions.insert(session);
            server_.sessionOrder.push_back(session);
            if (server_.sessionOrder.size() > MAX_SESSIONS) {
                server_.sessions.erase(server_.sessionOrder.front());
                server_.sessionOrder.pop_front();
            }
            // Behind a TLS proxy that says so, the cookie goes over TLS alone.
            const bool overTls = request["X-Forwarded-Proto"] == "https";
            // See Other makes the browser fetch "/" with GET, so reloading the page does not send
            // the token form again.
            return respond(request, http::status::see_other, "text/plain", "",
                           std::string(COOKIE_NAME) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict" +
                               (overTls ? "; Secure" : ""),
                           "/");
        }
        // Everything below, the page's own script and styles included, is reached by authorised
        // requests alone.
        if (!authorised(server_, request)) return loginPage(request, false);
        if (websocket::is_upgrade(request)) {
            if (path != "/ws" || !originAllowed(request)) {
                return respond(request, http::status::forbidden, "text/plain", "forbidden\n");
            }
            // Ends the request deadline, which must not carry over into a connection meant to stay
            // open; the WebSocket stream sets its own timeouts.
            stream_.expires_never();
            std::make_shared<Page>(server_, stream_.release_socket())->accept(std::move(request));
            return;
        }
        if (request.method() != http::verb::get) {
            return respond(request, http::status::method_not_allowed, "text/plain", "method not allowed\n");
        }
        if (path == "/") return respond(request, http::status::ok, "text/html; charset=utf-8", qvxweb::PAGE_HTML);
        if (path == "/page.js") return respond(request, http::status::ok, "text/javascript; charset=utf-8", qvxweb::PAGE_JS);
        if (path == "/page.css") return respond(request, http::status::ok, "text/css; charset=utf-8", qvxweb::PAGE_CSS);
        if (path == "/xterm.js" || path == "/xterm.css") {
            std::string body;
            // The request chooses between two fixed names; no part of its path reaches the file
            // system. The file is read anew each time.
            const std::string file = server_.options.xterm + (path == "/xterm.js" ? "/lib/xterm.js" : "/css/xterm.css");
            if (!readFile(file, body)) {
                return respond(request, http::status::internal_server_error, "text/plain",
                               "qvxweb: xterm.js is not installed where --xterm names (" + server_.options.xterm + ")\n");
            }
            return respond(request, http::status::ok,
                           path == "/xterm.js" ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8", std::move(body));
        }
        respond(request, http::status::not_found, "text/plain", "not found\n");
    }

    Server& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

// Waits for one connection and then arms itself again, after an error too, so that one failed
// accept does not stop the serving. The call inside the handler returns at once and does not nest.
void acceptLoop(Server& server, tcp::acceptor& acceptor) {
    acceptor.async_accept([&server, &acceptor](const beast::error_code& ec, tcp::socket socket) {
        if (!ec) std::make_shared<HttpSession>(server, std::move(socket))->read();
        acceptLoop(server, acceptor);
    });
}

// Splits at the last colon, so an IPv6 address may contain others: "[::1]:8337" gives the host
// "::1" and port 8337. The options are left unchanged when it returns false.
bool parseListen(const std::string& text, Options& options) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    // At most five digits, so stoul can neither throw nor overflow; 70000 gets past here and is
    // caught by the range test.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long number = std::stoul(port);
    if (number > 65535) return false;
    options.host = host;
    options.port = static_cast<unsigned short>(number);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (int status = 0; argc == 2 && answerHelpOrVersion(HELP, argv[1], &status)) return status;
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument standing alone is wrong, --help after
        // other options included. An option given twice keeps its later value.
        if (i + 1 >= argc) return badArguments(HELP);
        const std::string value = argv[++i];
        if (arg == "--nodes") options.nodes = value;
        else if (arg == "--token-file") options.tokenFile = value;
        else if (arg == "--caller-log") options.callerLog = value;
        else if (arg == "--xterm") options.xterm = value;
        else if (arg == "--listen") {
            if (!parseListen(value, options)) return badArguments(HELP);
        } else return badArguments(HELP);
    }
    if (options.nodes.empty() || options.tokenFile.empty()) return badArguments(HELP);
    while (options.nodes.size() > 1 && options.nodes.back() == '/') options.nodes.pop_back();

    Server server;
    server.options = options;
    std::string error;
    if (!readToken(options.tokenFile, server.token, error)) {
        std::fprintf(stderr, "qvxweb: the token file %s: %s\n", options.tokenFile.c_str(), error.c_str());
        return 1;
    }
    struct stat st {};
    const bool found = stat(options.nodes.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qvxweb: the nodes folder %s: %s\n", options.nodes.c_str(),
                     found ? "not a folder" : std::strerror(errno));
        return 1;
    }
    // The build's copy, then the installed one, unless told.
    if (options.xterm.empty()) {
        options.xterm = access(QVX_XTERM_DIR "/lib/xterm.js", R_OK) == 0 ? QVX_XTERM_DIR : QVX_XTERM_INSTALLED_DIR;
        // The server's copy of the options was made before this choice, so it has to be set there
        // as well: the file requests read that one.
        server.options.xterm = options.xterm;
    }
    // Checked at the start, so that a missing package stops the program with a message rather than
    // showing up when a page is opened.
    if (options.xterm.empty() || access((options.xterm + "/lib/xterm.js").c_str(), R_OK) != 0) {
        std::fprintf(stderr, "qvxweb: xterm.js is not in %s (scripts/setup installs it; --xterm names another place)\n",
                     options.xterm.empty() ? "(no folder)" : options.xterm.c_str());
        return 1;
    }

    tcp::acceptor acceptor(server.io);
    beast::error_code ec;
    // Takes numeric addresses and looks up no names, so "localhost" is refused.
    const auto address = asio::ip::make_address(options.host, ec);
    if (ec) {
        std::fprintf(stderr, "qvxweb: --listen %s: not an address\n", options.host.c_str());
        return 1;
    }
    const tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    // Lets a restarted server bind again while connections of the former one are still in
    // TIME_WAIT. Each step runs if those before it succeeded, so ec keeps the first failure.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::fprintf(stderr, "qvxweb: cannot listen on %s:%u: %s\n", options.host.c_str(), options.port, ec.message().c_str());
        return 1;
    }
    if (!address.is_loopback()) {
        std::fprintf(stderr, "qvxweb: listening beyond this machine on %s:%u: put it behind a TLS proxy\n",
                     options.host.c_str(), options.port);
    }
    asio::signal_set stop(server.io, SIGINT, SIGTERM);
    // Makes io.run() return, which ends main with status 0. Pages and links get no farewell; they
    // go when the server is destroyed.
    stop.async_wait([&server](const beast::error_code&, int) { server.io.stop(); });
    // Writing to a connection or pipe that the other side has closed then fails with EPIPE instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    acceptLoop(server, acceptor);
    // The port is asked of the acceptor, since with port 0 the kernel chooses one.
    std::printf("qvxweb: serving http://%s:%u/ for the nodes in %s\n", options.host.c_str(),
                acceptor.local_endpoint().port(), options.nodes.c_str());
    // Output to a pipe or file is buffered, and the loop below runs until a signal, so without
    // this the line could stay unseen until the end.
    std::fflush(stdout);
    // The pending accept and signal wait keep the loop from running out of work when no page is
    // open.
    server.io.run();
    return 0;
}
