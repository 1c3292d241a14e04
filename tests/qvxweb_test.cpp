// qvxweb in front of a door as a board runs it: qvxdemo headless on a copy of
// the sample board, its caller on the loopback line, its console served on a
// socket in a nodes folder, and qvxweb serving that folder. The requests a
// sysop's browser makes (with and without the token), the page's WebSocket
// spoken by a client of the test's own, and the page itself in headless
// Chromium driven by playwright-core (web/qvxweb_browser.mjs).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>   // before Boost.Asio, which takes std::exchange from it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/line_caller.h"
#include "tests/support/test_support.h"
#include "tools/web_keys.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using testsupport::ChildProgram;
using testsupport::LineCaller;

// Runs qvxdemo and qvxweb as separate processes and checks what a browser, the caller on the line
// and the door each see of one another. ServedDoor brings up the door with its caller waiting at
// the question, and Web then serves that door's nodes folder, so the door has to be started first.
// Plain requests go through request(), and live traffic goes through PageSocket, whose until()
// drops messages it was not asked for, so the order of the waits matters. Steps within a test
// share one door and one server, and the step that ends the call comes after those that need it.
constexpr char QUESTION[] = "What is your favourite colour?";
constexpr char THROWN_OFF[] = "The sysop has ended your call.  Please call again soon!";   // QVXTEXT record 59
constexpr char CALLER[] = "ALEX MORGAN";
// Letters, digits and hyphens only, so the login tests can put it into a form body as it stands,
// without percent-encoding.
constexpr char TOKEN[] = "the-sysops-token-4711";

// A BIOS key word holds the scan code in the high byte and the character in the low byte. Plain a
// is 0x1E61, scan code 0x1E with ASCII 0x61, and Shift changes only the low byte, to 0x41. Alt-H
// gives 0x2300 with or without Shift, as Alt leaves no character. The é has a character code, 0x82
// in CP437, but no scan code here. A result of 0 means there is no key to send.
TEST(QvxwebKeys, APagesKeysAreTheLocalKeyboards) {
    struct Case {
        const char* key;
        bool shift, ctrl, alt;
        std::uint16_t bios;
    };
    const Case cases[] = {
        {"F2", false, false, false, 0x3C00},    {"F10", false, false, false, 0x4400},  {"F1", true, false, false, 0x5400},
        {"F12", false, false, false, 0x8600},   {"F11", false, false, true, 0x8B00},   {"F9", false, true, false, 0x6600},
        {"h", false, false, true, 0x2300},      {"H", true, false, true, 0x2300},      {"a", false, false, false, 0x1E61},
        {"A", true, false, false, 0x1E41},      {"c", false, true, false, 0x2E03},     {"1", false, false, true, 0x7800},
        {"Enter", false, false, false, 0x1C0D}, {"Escape", false, false, false, 0x011B}, {"Backspace", false, false, false, 0x0E08},
        {"Tab", true, false, false, 0x0F00},    {"ArrowUp", false, false, false, 0x4800}, {"ArrowLeft", false, true, false, 0x7300},
        {" ", false, false, false, 0x3920},     {"é", false, false, false, 0x0082},
        // No PC key: nothing is sent.
        {"F13", false, false, false, 0},        {"Shift", true, false, false, 0},      {"ab", false, false, false, 0},
        {"", false, false, false, 0},           {"\x01", false, false, false, 0},      {"\xff", false, false, false, 0},
        {"€", false, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(webkeys::biosKeyOf(c.key, c.shift, c.ctrl, c.alt), c.bios);
    }
}

// The door on the sample board, serving its console in a nodes folder, and its caller at the question.
struct ServedDoor {
    // Declared ahead of the other members because node and socket are built from their paths.
    // Members are destroyed in reverse order, so both folder objects also outlast the door and its
    // caller.
    testsupport::TempDir board, nodes;
    std::string node = board.path() + "/qvx/main";
    std::string socket = nodes.file("node1");
    int port = testsupport::freeLoopbackPort();
    ChildProgram door;
    // Optional because a LineCaller is built on an open connection, which exists only once the
    // door listens. It is still empty when start() fails early, so the tests check it before
    // printing what was received.
    std::optional<LineCaller> caller;

    // True means the door has already sent its question down the line, so a test may go straight
    // on to look for it on the screen or to type an answer.
    bool start() {
        // The trailing "/." copies the contents of the sample folder into the existing temporary
        // folder; without it cp would nest a "host" folder there and the node path would not
        // exist.
        if (std::system(("cp -R '" QVX_SOURCE_DIR "/examples/host/.' '" + board.path() + "'").c_str()) != 0) return false;
        // The argument list is empty; the environment sets the door up: the board copy as drive C,
        // the port to listen on, and the socket path where qvxweb will find the console.
        if (!door.start(testsupport::builtProgram("qvxdemo"), {}, node,
                        {"DOS_DRIVE_C=" + board.path(), "DOS_COM1=listen:127.0.0.1:" + std::to_string(port),
                         "DOS_CONSOLE=socket:" + socket})) {
            return false;
        }
        caller.emplace(testsupport::connectLoopback(port), false);
        return caller->connected() && caller->waitFor(QUESTION);
    }
};

struct Web {
    testsupport::TempDir dir;
    std::string tokenFile = dir.file("token");
    int port = testsupport::freeLoopbackPort();
    ChildProgram process;

    // Needs a started ServedDoor, whose nodes folder and caller log are handed to qvxweb on the
    // command line.
    bool start(const ServedDoor& d) {
        // Mode 0600 is required: qvxweb refuses to start on a token file that group or others may
        // read. The newline written here is not part of the token, since the tests present it
        // without one and are let in.
        if (!testsupport::writeWholeFile(tokenFile, std::string(TOKEN) + "\n") || chmod(tokenFile.c_str(), 0600) != 0) return false;
        if (!process.start(testsupport::builtProgram("qvxweb"),
                           {"--nodes", d.nodes.path(), "--token-file", tokenFile, "--listen",
                            "127.0.0.1:" + std::to_string(port), "--caller-log", d.node + "/caller"},
                           d.node, {})) {
            return false;
        }
        // A connection that succeeds shows that the server is listening. Nothing is sent on it, so
        // it is closed at once and the tests open their own.
        const int fd = testsupport::connectLoopback(port, 10);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
};

// Sends one request on a connection of its own and blocks for the whole answer. The network calls
// take no error code, so a failed connect or read throws and fails the test instead of returning
// an empty response.
http::response<http::string_body> request(const Web& web, http::verb verb, const std::string& target,
                                          const std::vector<std::pair<http::field, std::string>>& headers,
                                          const std::string& body = {}, const std::string& forwardedProto = {}) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(web.port)));
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, web.host());
    // Uses set(), so a header given by the test replaces one of the same name, including the Host
    // set just before.
    for (const auto& [field, value] : headers) req.set(field, value);
    if (!forwardedProto.empty()) req.set("X-Forwarded-Proto", forwardedProto);
    if (!body.empty()) {
        req.set(http::field::content_type, "application/x-www-form-urlencoded");
        req.body() = body;
    }
    // Works out Content-Length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
}

// The page's WebSocket as the test speaks it.
struct PageSocket {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    // reading is true while an asynchronous read is outstanding, done once a read has finished and
    // its result is not yet taken. closed is set by the first read error and stays set, so next()
    // returns nothing from then on.
    bool reading = false, done = false, closed = false;
    std::string text;

    // The status of the upgrade's answer: 101 when taken (a refusal reads as
    // 200 here: the client keeps no answer but the one that upgrades).
    int open(const Web& web, const std::vector<std::pair<http::field, std::string>>& headers) {
        // A test may have opened the socket already to set an option before connecting; opening it
        // a second time would lose that setting.
        if (!ws.next_layer().is_open()) ws.next_layer().open(tcp::v4());
        ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(web.port)));
        // The headers are captured by value, as the stream keeps the decorator and calls it later,
        // when the handshake builds its request.
        ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [field, value] : headers) req.set(field, value);
        }));
        websocket::response_type response;
        beast::error_code ec;
        // The error code overload keeps a refused upgrade from throwing, so the caller can compare
        // the returned status.
        ws.handshake(response, web.host(), "/ws", ec);
        return static_cast<int>(response.result_int());
    }
    // The next message within `seconds`; nullopt when none came or the socket closed.
    std::optional<json> next(double seconds = 10) {
        if (closed) return std::nullopt;
        // A wait that runs out leaves its read pending, and the next call picks that same read up.
        // Starting another would break the stream's rule of one read at a time and could lose a
        // message.
        if (!reading) {
            reading = true;
            done = false;
            ws.async_read(buffer, [this](const beast::error_code& ec, std::size_t) {
                reading = false;
                done = true;
                if (ec) closed = true;
                text = beast::buffers_to_string(buffer.data());
                // Empties the buffer, or the next message would be appended to this one and the
                // text would no longer parse as one JSON value.
                buffer.consume(buffer.size());
            });
        }
        // run_for() leaves the context stopped once it has run out of work, and a stopped context
        // would return at once without handling the next read.
        io.restart();
        io.run_for(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
        if (!done || closed) return std::nullopt;
        done = false;
        return json::parse(text);
    }
    // Messages until one of `type` for which `match` holds.
    std::optional<json> until(const std::string& type, const std::function<bool(const json&)>& match, double seconds = 15) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<json> m = next(std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
            if (!m) return std::nullopt;
            // The type is compared first, so match sees only messages of the type it was written
            // for and may read that type's fields directly.
            if ((*m)["type"] == type && match(*m)) return m;
        }
        return std::nullopt;
    }
    void send(const json& message) { ws.write(asio::buffer(message.dump())); }
};

TEST(QvxwebTest, OnlyTheTokenOpensThePageAndItsSocketAndTheKeysReachTheDoor) {
    ServedDoor d;
    ASSERT_TRUE(d.start()) << (d.caller ? d.caller->received() : "");
    Web web;
    ASSERT_TRUE(web.start(d)) << web.process.errorOutput();
    const std::string bearer = std::string("Bearer ") + TOKEN;

    // Without the token: 401, the login form and nothing of the board.
    struct Refused {
        const char* name;
        http::verb verb;
        const char* target;
        std::vector<std::pair<http::field, std::string>> headers;
        std::string body;
    };
    // Near misses matter as much as plain ones: the longer token fails only if the whole value is
    // compared, and the token sent as a cookie fails only if a session value is something other
    // than the token itself.
    const Refused refused[] = {
        {"no token", http::verb::get, "/", {}, ""},
        {"the page's script", http::verb::get, "/page.js", {}, ""},
        {"xterm.js", http::verb::get, "/xterm.js", {}, ""},
        {"a wrong bearer", http::verb::get, "/", {{http::field::authorization, "Bearer wrong"}}, ""},
        {"the token with a letter more", http::verb::get, "/", {{http::field::authorization, bearer + "x"}}, ""},
        {"a made-up cookie", http::verb::get, "/", {{http::field::cookie, "qvxweb_session=00ff"}}, ""},
        {"the token as a cookie", http::verb::get, "/", {{http::field::cookie, std::string("qvxweb_session=") + TOKEN}}, ""},
        {"a wrong login", http::verb::post, "/login", {}, "token=guess"},
        {"the socket", http::verb::get, "/ws", {}, ""},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        const auto response = request(web, r.verb, r.target, r.headers, r.body);
        EXPECT_EQ(response.result_int(), 401u);
        // Each refusal carries the login form, recognised by its token field, while the caller's
        // name and the node's name must not appear.
        EXPECT_NE(response.body().find("name=\"token\""), std::string::npos);
        EXPECT_EQ(response.body().find(CALLER), std::string::npos);
        EXPECT_EQ(response.body().find("node1"), std::string::npos);
    }
    EXPECT_EQ(request(web, http::verb::get, "/", {{http::field::authorization, bearer}}).result_int(), 200u);
    // The same path was refused above, so the 200 shows that the token made the difference, not a
    // missing file.
    EXPECT_EQ(request(web, http::verb::get, "/xterm.js", {{http::field::authorization, bearer}}).result_int(), 200u);

    // The login form's cookie: HttpOnly, SameSite=Strict, and it opens the page.
    const auto login = request(web, http::verb::post, "/login", {}, std::string("token=") + TOKEN);
    EXPECT_EQ(login.result_int(), 303u);
    const std::string setCookie(login[http::field::set_cookie]);
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos) << setCookie;
    // Keeps only the name=value pair, as a browser sends it back: "qvxweb_session=ab; HttpOnly"
    // becomes "qvxweb_session=ab".
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP: a Secure cookie would never come back";
    // The same login with X-Forwarded-Proto set to https, which is what makes the server add
    // Secure.
    const auto proxied = request(web, http::verb::post, "/login", {}, std::string("token=") + TOKEN, "https");
    EXPECT_NE(std::string(proxied[http::field::set_cookie]).find("; Secure"), std::string::npos) << "behind a TLS proxy";
    EXPECT_EQ(request(web, http::verb::get, "/", {{http::field::cookie, cookie}}).result_int(), 200u);

    // The socket: only from the page's own origin.
    struct Upgrade {
        const char* name;
        std::vector<std::pair<http::field, std::string>> headers;
        int status;
    };
    const std::string origin = "http://" + web.host();
    // A missing login gives 401 even with the right origin; a valid cookie with a wrong or absent
    // origin gives 403. The look-alike begins with the true origin, so comparing prefixes would
    // let it in. A bearer header needs no origin, since a browser does not add one to a page's
    // request by itself.
    const Upgrade upgrades[] = {
        {"no token", {{http::field::origin, origin}}, 401},
        {"another site's page", {{http::field::cookie, cookie}, {http::field::origin, "http://evil.example"}}, 403},
        {"a look-alike origin", {{http::field::cookie, cookie}, {http::field::origin, origin + ".evil.example"}}, 403},
        {"a cookie and no origin", {{http::field::cookie, cookie}}, 403},
        {"the page", {{http::field::cookie, cookie}, {http::field::origin, origin}}, 101},
        {"the bearer, no page", {{http::field::authorization, bearer}}, 101},
    };
    for (const Upgrade& u : upgrades) {
        SCOPED_TRACE(u.name);
        if (u.status == 101) {
            PageSocket s;
            EXPECT_EQ(s.open(web, u.headers), 101);
            continue;
        }
        // PageSocket cannot report a refusal's status, so these cases send the upgrade headers by
        // hand through request() and read the ordinary HTTP answer.
        auto headers = u.headers;
        headers.insert(headers.end(), {{http::field::connection, "Upgrade"},
                                       {http::field::upgrade, "websocket"},
                                       {http::field::sec_websocket_version, "13"},
                                       {http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ=="}});
        const auto response = request(web, http::verb::get, "/ws", headers);
        EXPECT_EQ(response.result_int(), static_cast<unsigned>(u.status));
        EXPECT_EQ(response.body().find(CALLER), std::string::npos);
    }

    // The list names the node with its caller, the log's tail its calls.
    PageSocket page;
    ASSERT_EQ(page.open(web, {{http::field::cookie, cookie}, {http::field::origin, origin}}), 101);
    // Lists that show no node yet, or the node without a caller, are passed over until the caller
    // is known.
    const auto list = page.until("nodes", [](const json& m) { return !m["nodes"].empty() && m["nodes"][0].contains("caller"); });
    ASSERT_TRUE(list);
    const json node = (*list)["nodes"][0];
    EXPECT_EQ(node["name"], "node1");
    EXPECT_EQ(node["node"], 1);
    EXPECT_EQ(node["caller"], CALLER);
    EXPECT_EQ(node["bps"], 38400);
    EXPECT_EQ(node["mode"], "remote");
    EXPECT_EQ(node["door"], "DEMO");
    EXPECT_EQ(node["program"], "qvxdemo");
    EXPECT_GT(node["minutesLeft"].get<int>(), 0);
    EXPECT_LT(node["idle"].get<int>(), 60);
    // A second connection, because until() may already have dropped the first one's log message
    // while looking for the list. It stays open to watch the list and the log while the first has
    // the node open.
    PageSocket second;
    ASSERT_EQ(second.open(web, {{http::field::authorization, bearer}}), 101);
    const auto log = second.until("log", [](const json&) { return true; });
    ASSERT_TRUE(log);
    EXPECT_NE(log->dump().find("ALEX MORGAN (LAKE CITY, ST)"), std::string::npos) << log->dump();

    // A node opened: its screen as the door drew it, and who holds the keyboard.
    page.send({{"type", "open"}, {"node", "node1"}});
    // Holder 0 with a self other than 0 means this page is not the one holding the keyboard. This
    // wait precedes the screen's because a screen arriving during it would be discarded.
    ASSERT_TRUE(page.until("keyboard", [](const json& m) { return m["holder"] == 0 && m["self"] != 0; }));
    const auto screen = page.until("screen", [](const json& m) { return m["data"].get<std::string>().find(QUESTION) != std::string::npos; });
    ASSERT_TRUE(screen);
    EXPECT_EQ((*screen)["rows"], 25);
    EXPECT_NE((*screen)["data"].get<std::string>().find("╔"), std::string::npos) << "CP437 as UTF-8";

    // A malformed message closes that socket alone.
    for (const char* bad : {"not json", "[1,2]", R"({"type":"key","key":"F2","alt":"yes"})", R"({"type":"open","node":"../x"})",
                            R"({"type":"shell"})"}) {
        SCOPED_TRACE(bad);
        PageSocket s;
        ASSERT_EQ(s.open(web, {{http::field::authorization, bearer}}), 101);
        // Waits for a first message, so that the socket is known to be in service before the bad
        // one goes out.
        ASSERT_TRUE(s.next());
        // Written raw, as send() would serialise the text into a quoted JSON string and so make it
        // valid JSON.
        s.ws.write(asio::buffer(std::string(bad)));
        // No message has the type "never", so this only drains what was already on its way. The
        // result is empty after a timeout too, which is why closed is checked next.
        EXPECT_TRUE(s.until("never", [](const json&) { return true; }, 5) == std::nullopt);
        EXPECT_TRUE(s.closed);
    }

    // F2 from the page: the caller is thrown off with record 59, and the list
    // follows the door's end.
    page.send({{"type", "key"}, {"key", "F2"}, {"shift", false}, {"ctrl", false}, {"alt", false}});
    EXPECT_TRUE(d.caller->waitFor(THROWN_OFF)) << d.caller->received();
    EXPECT_TRUE(d.caller->waitForHangUp(10));
    // The exit status is 0 because a call ended by the sysop is an orderly end for the door.
    EXPECT_EQ(d.door.wait(10), 0) << d.door.errorOutput();
    EXPECT_TRUE(page.until("ended", [](const json& m) { return m["node"] == "node1"; }));
    EXPECT_TRUE(second.until("nodes", [](const json& m) { return m["nodes"].empty(); }));

    // The node's next door, on the same socket path, joins the list of the open page.
    ChildProgram next;
    const int nextPort = testsupport::freeLoopbackPort();
    // Reuses the board, node folder and socket path of the door that just ended, with only the
    // port changed, so the server has to notice a new door behind a name it already knew.
    ASSERT_TRUE(next.start(testsupport::builtProgram("qvxdemo"), {}, d.node,
                           {"DOS_DRIVE_C=" + d.board.path(), "DOS_COM1=listen:127.0.0.1:" + std::to_string(nextPort),
                            "DOS_CONSOLE=socket:" + d.socket}));
    LineCaller nextCaller(testsupport::connectLoopback(nextPort), false);
    ASSERT_TRUE(nextCaller.waitFor(QUESTION)) << nextCaller.received();
    EXPECT_TRUE(second.until("nodes", [](const json& m) {
        // The size is tested before the first element is touched, as the list may still be empty,
        // and value() supplies an empty name while the node has no caller yet.
        return m["nodes"].size() == 1 && m["nodes"][0]["name"] == "node1" && m["nodes"][0].value("caller", "") == CALLER;
    }));
    nextCaller.type("Teal\r");
    EXPECT_TRUE(nextCaller.waitForHangUp(10));
    EXPECT_EQ(next.wait(10), 0) << next.errorOutput();
    // The log's tail follows what the door wrote into it.
    EXPECT_TRUE(second.until("log", [](const json& m) { return m.dump().find("Favourite colour: Teal") != std::string::npos; }));
    // A wait that returns -1 means the process has not ended, so the bad messages and both doors'
    // ends have left the server running.
    EXPECT_EQ(web.process.wait(0.2), -1) << "qvxweb runs on";
}

// A page that stops reading is dropped, and the door goes on answering its
// caller all the while.
TEST(QvxwebTest, APageThatStopsReadingIsDroppedAndNeverSlowsTheDoor) {
    ServedDoor d;
    ASSERT_TRUE(d.start()) << (d.caller ? d.caller->received() : "");
    Web web;
    ASSERT_TRUE(web.start(d)) << web.process.errorOutput();
    PageSocket page;
    // A small window: what the page leaves unread fills it soon.
    page.ws.next_layer().open(tcp::v4());
    // Set before connecting, because the receive window is negotiated from this size when the
    // connection is made; open() then finds the socket open and keeps it.
    page.ws.next_layer().set_option(asio::socket_base::receive_buffer_size(2048));
    ASSERT_EQ(page.open(web, {{http::field::authorization, std::string("Bearer ") + TOKEN}}), 101);
    // Each node opened anew sends its whole screen; the page reads none of them.
    for (int i = 0; i < 100; ++i) {
        // No read is started in this loop, since only next() starts one. A hundred requests 40 ms
        // apart ask for screens over about four seconds.
        page.send({{"type", "open"}, {"node", "node1"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // Typed without Enter, so the door echoes it but the question stays open. The "al" and Enter
    // further down complete "Teal" and end the call.
    d.caller->type("Te");
    EXPECT_TRUE(d.caller->waitFor("Te", 2)) << "the door answers while the page reads nothing";
    // Past the time one write may take: dropped.
    std::this_thread::sleep_for(std::chrono::seconds(12));
    // Reads at last what had queued up, until the end of the stream shows. The match accepts
    // nothing, so the result is empty either way and the check of closed decides.
    EXPECT_FALSE(page.until("never", [](const json&) { return false; }, 10));
    EXPECT_TRUE(page.closed) << "the page was dropped";
    d.caller->type("al\r");
    EXPECT_TRUE(d.caller->waitForHangUp(10));
    EXPECT_EQ(d.door.wait(10), 0) << d.door.errorOutput();
    EXPECT_EQ(web.process.wait(0.2), -1) << "qvxweb runs on";
}

TEST(QvxwebTest, ATokenFileOthersMayReadIsRefused) {
    testsupport::TempDir dir;
    const std::string token = dir.file("token");
    ASSERT_TRUE(testsupport::writeWholeFile(token, "abc\n"));
    struct Case {
        const char* name;
        mode_t mode;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"group may read", 0640, {"--nodes", dir.path(), "--token-file", token}, 1, "only its owner can read"},
        {"others may read", 0604, {"--nodes", dir.path(), "--token-file", token}, 1, "only its owner can read"},
        {"no such file", 0600, {"--nodes", dir.path(), "--token-file", dir.file("none")}, 1, "No such file"},
        {"no nodes folder", 0600, {"--nodes", dir.file("none"), "--token-file", token}, 1, "nodes folder"},
        {"no token file named", 0600, {"--nodes", dir.path()}, 2, "usage"},
        {"a listen address without a port", 0600, {"--nodes", dir.path(), "--token-file", token, "--listen", "127.0.0.1"}, 2, "usage"},
        {"not an address", 0600, {"--nodes", dir.path(), "--token-file", token, "--listen", "board:80"}, 1, "not an address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one token file, so each sets its own mode first instead of inheriting
        // the previous one.
        ASSERT_EQ(chmod(token.c_str(), c.mode), 0);
        // The time limit matters when a case goes wrong: a server that accepted the arguments
        // would go on running and hold up the test.
        const auto result = testsupport::runProgram(testsupport::builtProgram("qvxweb"), c.args, {.timeoutMs = 10000});
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
}

// The page itself in headless Chromium: the list shows the caller, the screen
// what the door wrote, and F2 pressed in the page throws the caller off.
TEST(QvxwebTest, InABrowserTheSysopSeesTheNodeAndThrowsTheCallerOff) {
    const std::string script = QVX_SOURCE_DIR "/web/qvxweb_browser.mjs";
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no node here to drive a browser (scripts/setup installs nodejs)";
    }
    ServedDoor d;
    ASSERT_TRUE(d.start()) << (d.caller ? d.caller->received() : "");
    Web web;
    ASSERT_TRUE(web.start(d)) << web.process.errorOutput();
    const std::string shot = QVX_BINARY_DIR "/qvxweb-page.png";
    // The first argument after the command text becomes $0, here the script, and the rest become
    // "$@". The shell finds node on PATH, the quotes keep the question with its spaces as one
    // argument, and exec replaces the shell with node, leaving no shell in between.
    const auto browser = testsupport::runProgram("/bin/sh", {"-c", "exec node \"$0\" \"$@\"", script, web.url(), TOKEN, CALLER, QUESTION, shot},
                                                 {.timeoutMs = 90000});
    // Status 77 is the script's way of saying it could not run here, with the reason on its
    // output; another status than 0 is a failure.
    if (browser.status == 77) GTEST_SKIP() << browser.out;
    ASSERT_EQ(browser.status, 0) << browser.out << browser.err;
    EXPECT_NE(browser.out.find("first answer: 401"), std::string::npos) << browser.out;
    EXPECT_NE(browser.out.find(std::string("list: 1 ") + CALLER + " 38400"), std::string::npos) << browser.out;
    EXPECT_NE(browser.out.find(std::string("screen: ") + QUESTION), std::string::npos) << browser.out;
    // The browser script's own report is not enough: the caller's line must show the sysop's
    // message and hang up, and the door must end with status 0.
    EXPECT_TRUE(d.caller->waitFor(THROWN_OFF)) << d.caller->received();
    EXPECT_TRUE(d.caller->waitForHangUp(10));
    EXPECT_EQ(d.door.wait(10), 0) << d.door.errorOutput();
}

}  // namespace
