// Loading by URL: the location parsing table, and downloads from a Python http.server
// on 127.0.0.1 that the test starts (plain answers, chunked, redirects, errors, cut
// short, slow, trickling, silent, too large, a proxy that checks where the credentials
// go); the speed and time bounds, and aborts that arrive before a worker starts or as
// the component goes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "io_testutil.h"
#include "thumbs/mview_testutil.h"
#include "vxurl.h"

using namespace iotest;

namespace {

// Tests VXParseURL alone, without a server. Kind is 1 for http, 2 for https and 3 for ftp; a
// missing port becomes 80 for http and 21 for ftp, and a missing path becomes "/".
TEST(URLParse, Table) {
  struct Case {
    const char* Location;
    bool Ok;
    int32_t Kind = 0, Port = 0;
    const char *Host = "", *Path = "", *User = "", *Password = "";
  };
  // The rows pin the edges: the last @ ends the credentials, so joe's password is se@cret; IPv6
  // hosts keep their brackets; 65536 is one above the highest port; a user without a password is
  // refused. So is a line break in the path, which would start a header line of its own in the
  // request.
  const Case cases[] = {
      {"http://example.com/a/b.png", true, 1, 80, "example.com", "/a/b.png", "", ""},
      {"HTTPS://example.com:8443/x", true, 2, 8443, "example.com", "/x", "", ""},
      {"ftp://joe:se@cret@files.net/pub/p.jpg", true, 3, 21, "files.net", "/pub/p.jpg", "joe", "se@cret"},
      {"http://host", true, 1, 80, "host", "/", "", ""},
      {"https://[::1]:8443/p", true, 2, 8443, "[::1]", "/p", "", ""},
      {"http://[fe80::1]/p", true, 1, 80, "[fe80::1]", "/p", "", ""},
      {"http://host:abc/p", false},
      {"http://host:/p", false},
      {"http://host:0/p", false},
      {"http://host:65536/p", false},
      {"http://user@host/p", false},
      {"http:///p", false},
      {"http://ho st/p", false},
      {"http://[::1/p", false},
      {"http://[zz]/p", false},
      {"http://host/p\r\nX-Evil: 1", false},
      {"http://host/p\tq", false},
      {"gopher://host/p", false},
      {"file:///etc/passwd", false},
  };
  for (const Case& c : cases) {
    TVXURLParts p;
    ASSERT_EQ(VXParseURL(c.Location, p), c.Ok) << c.Location;
    if (!c.Ok) continue;
    EXPECT_EQ(p.Kind, c.Kind) << c.Location;
    EXPECT_EQ(p.Port, c.Port) << c.Location;
    EXPECT_EQ(p.Host, c.Host) << c.Location;
    EXPECT_EQ(p.Path, c.Path) << c.Location;
    EXPECT_EQ(p.User, c.User) << c.Location;
    EXPECT_EQ(p.Password, c.Password) << c.Location;
  }
}

// The test server: answers by path, prints its port, and ends when its standard
// input closes (or after a minute at most).
const char kServer[] = R"PY(
import base64, http.server, socketserver, sys, threading, time
png = open(sys.argv[1], 'rb').read()
def expected(user, pw): return 'Basic ' + base64.b64encode((user + ':' + pw).encode()).decode()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def send(self, code, body, length=None, extra=()):
        self.send_response(code)
        self.send_header('Content-Type', 'image/png')
        self.send_header('Content-Length', str(len(body) if length is None else length))
        for k, v in extra: self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        p = self.path
        if p.startswith('http://'):
            ok = (self.headers.get('Proxy-Authorization') == expected('pu', 'pp') and
                  self.headers.get('Authorization') == expected('su', 'sp'))
            return self.send(200 if ok else 407, png if ok else b'no')
        if p in ('/pic.png', '/my%20pic.png', '/%C3%A9t%C3%A9.png', '/a%20b.png'): return self.send(200, png)
        if p == '/text': return self.send(200, b'just some words, not a picture')
        if p == '/missing': return self.send(404, png)
        if p == '/moved': return self.send(302, b'', extra=[('Location', '/pic.png')])
        if p == '/short': self.send(200, png[:len(png)//2], length=len(png)); self.close_connection = True; return
        if p == '/big': return self.send(200, png + bytes(4096))
        if p == '/slow':
            self.send_response(200); self.send_header('Content-Length', str(len(png))); self.end_headers()
            self.wfile.write(png[:10]); self.wfile.flush(); time.sleep(3); return
        if p in ('/trickle', '/steady'):
            # A byte every tenth of a second, or 4 KB: both would go on for half a minute.
            self.send_response(200); self.send_header('Content-Length', str(1 << 24)); self.end_headers()
            for i in range(300):
                self.wfile.write(b'x' if p == '/trickle' else bytes(4096)); self.wfile.flush(); time.sleep(0.1)
            return
        if p == '/silent': time.sleep(30); return
        if p == '/chunked':
            self.send_response(200); self.send_header('Transfer-Encoding', 'chunked'); self.end_headers()
            for i in range(0, len(png), 100):
                c = png[i:i+100]; self.wfile.write(b'%x\r\n' % len(c) + c + b'\r\n')
            self.wfile.write(b'0\r\n\r\n'); return
        self.send(404, b'')
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    def handle_error(self, *a): pass  # a client that hangs up is no news here
s = S(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
threading.Thread(target=s.serve_forever, daemon=True).start()
threading.Timer(60, lambda: sys.exit(0)).start()
sys.stdin.read()
)PY";

// Milliseconds Run takes.
template <typename F>
int64_t MillisecondsOf(F&& Run) {
  const auto start = std::chrono::steady_clock::now();
  Run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A TLS server with a certificate of a test CA made here: "/pic.png", and "/down",
// which redirects to the plain server's "/pic.png". argv: picture, folder, plain port.
const char kTlsServer[] = R"PY(
import http.server, socketserver, ssl, subprocess, sys, threading
png, d, plain = open(sys.argv[1], 'rb').read(), sys.argv[2], sys.argv[3]
def run(*a): subprocess.run(a, check=True, capture_output=True)
ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
run('openssl', 'req', '-x509', *ec, '-keyout', d + '/ca.key', '-out', d + '/ca.pem', '-days', '2',
    '-subj', '/CN=Tarnwick Test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign')
run('openssl', 'req', *ec, '-keyout', d + '/srv.key', '-out', d + '/srv.csr', '-subj', '/CN=127.0.0.1')
open(d + '/ext.cnf', 'w').write('subjectAltName=IP:127.0.0.1')
run('openssl', 'x509', '-req', '-in', d + '/srv.csr', '-CA', d + '/ca.pem', '-CAkey', d + '/ca.key',
    '-CAcreateserial', '-out', d + '/srv.pem', '-days', '2', '-extfile', d + '/ext.cnf')
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        if self.path == '/down':
            self.send_response(302); self.send_header('Location', 'http://127.0.0.1:%s/pic.png' % plain)
            self.send_header('Content-Length', '0'); self.end_headers(); return
        self.send_response(200); self.send_header('Content-Length', str(len(png))); self.end_headers()
        self.wfile.write(png)
class S(socketserver.ThreadingMixIn, http.server.HTTPServer): daemon_threads = True
s = S(('127.0.0.1', 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(d + '/srv.pem', d + '/srv.key')
s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
threading.Thread(target=s.serve_forever, daemon=True).start()
threading.Timer(60, lambda: sys.exit(0)).start()
sys.stdin.read()
)PY";

// An ftp server with one user whose home is the given folder. argv: folder.
const char kFtpServer[] = R"PY(
import logging, sys, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer(); a.add_user('joe', 'se@cret', sys.argv[1], perm='elr')
FTPHandler.authorizer = a
s = ThreadedFTPServer(('127.0.0.1', 0), FTPHandler)
print(s.address[1], flush=True)
threading.Thread(target=s.serve_forever, daemon=True).start()
threading.Timer(60, lambda: sys.exit(0)).start()
sys.stdin.read()
)PY";

// Runs a Python server script as a child process. One pipe holds the script's standard input open,
// the other brings its port back. The constructor waits for that port and leaves Port at 0 if none
// comes, so a test checks Port before use. The destructor ends the child and waits for it.
class TServer {
 public:
  TServer(const char* Script, const std::vector<std::string>& Args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child drops its copy of the write end; while it held one, its own standard input would
      // not end when the parent closes FInput.
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>("-c"), const_cast<char*>(Script)};
      for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and unwritten stdio buffers
      // copied from the test program, which belong to the parent.
      _exit(127);
    }
    close(in[0]);
    // Without this the parent would itself keep the pipe open, and the read below would wait
    // forever if the child ended without printing a port.
    close(out[1]);
    FInput = in[1];
    FILE* f = fdopen(out[0], "r");
    if (f && std::fscanf(f, "%d", &Port) != 1) Port = 0;
    if (f) std::fclose(f);
  }
  ~TServer() {
    if (FInput >= 0) close(FInput);
    // FPid stays -1 when a pipe or the fork failed, and kill with -1 would signal every process
    // the user may signal.
    if (FPid > 0) {
      // Closing the input ends the script's read, but its 60-second Timer is not a daemon thread
      // and would hold the process up until it fires. The signal ends it now, so waitpid returns
      // soon.
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  std::string At(const std::string& Path, const char* Scheme = "http") const {
    return std::string(Scheme) + "://127.0.0.1:" + std::to_string(Port) + Path;
  }
  int Port = 0;

 private:
  pid_t FPid = -1;
  int FInput = -1;
};

// Each test gets its own picture, server and component. SetUp saves the picture as a PNG for the
// server to hand out, and the two Expect helpers load by URL and check the outcome. Members go in
// reverse order, so io is destroyed while the server still runs, and the folder goes last.
class URLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartIO();
    VXURLTimeout = 1000;
    picture = MakePicture(13, 9);
    TVistrelIO saver(nullptr);
    saver.GetBitmap()->Assign(picture.get());
    // Must come before the server starts, as the script reads the file into memory at once.
    saver.SaveToFile(dir / "pic.png");
    server = std::make_unique<TServer>(kServer, std::vector<std::string>{dir / "pic.png"});
    ASSERT_GT(server->Port, 0);
    io.OnFinishWork = [this](TObject*) { ++finished; };
  }
  // These settings are globals that outlive the fixture, so they are put back here for the tests
  // that follow. The size limit becomes 512 * 1048576 = 536870912.
  void TearDown() override {
    VXURLTimeout = 30000;
    VXURLMaxSize = int64_t{512} << 20;
    VXURLCAFile.clear();
  }
  void ExpectLoaded(const std::string& Location) {
    finished = 0;
    // Emptied first, so that a picture left by an earlier load can't pass the comparison below.
    io.GetBitmap()->FreeImage();
    io.LoadFromFile(Location);
    EXPECT_FALSE(io.GetAborting()) << Location;
    EXPECT_EQ(finished, 1) << Location;
    EXPECT_EQ(MaxDifference(BitmapRgb(io.GetBitmap()), BitmapRgb(picture.get())), 0) << Location;
  }
  // A refused load must still end like a good one, with exactly one OnFinishWork, but with the
  // abort flag set. The bitmap isn't looked at.
  void ExpectRefused(const std::string& Location) {
    finished = 0;
    io.LoadFromFile(Location);
    EXPECT_TRUE(io.GetAborting()) << Location;
    EXPECT_EQ(finished, 1) << Location;
  }
  TTempDir dir;
  std::unique_ptr<TVXBitmap> picture;
  std::unique_ptr<TServer> server;
  TVistrelIO io{nullptr};
  int finished = 0;
};

// The server knows the last three names just in encoded form, so a raw blank or a second encoding,
// which would turn /a%20b.png into /a%2520b.png, ends in 404 and fails the test.
TEST_F(URLTest, PlainChunkedAndRedirectedAnswersLoad) {
  // Blanks and non-ASCII names go out percent-encoded; an encoded path stays as it is.
  for (const char* path : {"/pic.png", "/chunked", "/moved", "/my pic.png", "/\xC3\xA9t\xC3\xA9.png", "/a%20b.png"})
    ExpectLoaded(server->At(path));
}

TEST_F(URLTest, ProgressIsReportedWhenTheLengthIsKnown) {
  int last = -1;
  io.OnProgress = [&](TObject*, int32_t p) { last = std::max(last, p); };
  ExpectLoaded(server->At("/pic.png"));
  EXPECT_EQ(last, 100);
}

TEST_F(URLTest, ErrorsShortSlowLargeAndUnknownAnswersAbortAndFinish) {
  VXURLMaxSize = 1000;
  // Each path fails for its own reason: /missing sends the real PNG with status 404, /short
  // promises the full length but sends half, /big adds 4096 bytes and so passes the limit of 1000,
  // /text is whole but no picture, and /nothing falls through to the server's last 404.
  for (const char* path : {"/missing", "/short", "/big", "/text", "/nothing"}) ExpectRefused(server->At(path));
  ExpectRefused("http://127.0.0.1:" + std::to_string(server->Port));  // "/" is not found
  ExpectRefused("http://127.0.0.1:notaport/pic.png");
}

TEST_F(URLTest, StalledAnswerAbortsAndFinishes) {
  // The headers and 10 bytes arrive at once, then nothing for 3 seconds, so the stall comes in
  // mid-body and not while connecting.
  VXURLTimeout = 300;
  ExpectRefused(server->At("/slow"));
}

TEST_F(URLTest, ProxyCredentialsGoOnlyToTheProxy) {
  // A proxied request arrives with the full URL as its path. The server then sends the picture
  // only if Proxy-Authorization holds pu:pp and Authorization holds su:sp, so swapped credentials
  // get 407, as the wrong password does below.
  io.ProxyAddress = "http://127.0.0.1:" + std::to_string(server->Port);
  io.ProxyUser = "pu";
  io.ProxyPassword = "pp";
  // The proxy answers for the target itself, so nothing reaches port 9.
  ExpectLoaded("http://su:sp@127.0.0.1:9/pic.png");
  io.ProxyPassword = "wrong";
  ExpectRefused("http://su:sp@127.0.0.1:9/pic.png");
}

TEST_F(URLTest, HttpsVerifiesTheServerAndNeverRedirectsDownToHttp) {
  TTempDir certs;
  TServer tls(kTlsServer, {dir / "pic.png", certs / "", std::to_string(server->Port)});
  ASSERT_GT(tls.Port, 0);
  ExpectRefused(tls.At("/pic.png", "https"));  // signed by a CA nobody trusts
  // Set only now: the refusal above needs the CA still unknown, and the same URL then loads with
  // nothing else changed. The script writes ca.pem before it prints its port, so the file exists
  // by here.
  VXURLCAFile = certs / "ca.pem";
  ExpectLoaded(tls.At("/pic.png", "https"));
  // The certificate is accepted by now and the plain picture loads on its own, so what is refused
  // is the step from https to http.
  ExpectRefused(tls.At("/down", "https"));
  // Same certificate, another name: the host name is checked too.
  ExpectRefused("https://localhost:" + std::to_string(tls.Port) + "/pic.png");
}

TEST_F(URLTest, FtpLogsInAndReadsInBinary) {
  TServer ftp(kFtpServer, {dir / ""});
  ASSERT_GT(ftp.Port, 0);
  const std::string host = "127.0.0.1:" + std::to_string(ftp.Port);
  ExpectLoaded("ftp://joe:se@cret@" + host + "/pic.png");
  TMemoryStream s;
  String type;
  // Called directly to look at the raw bytes. A transfer that rewrote line ends would change the
  // size, since the PNG signature itself holds a CR LF and a lone LF.
  ASSERT_TRUE(VXDownloadToStream("ftp://joe:se@cret@" + host + "/pic.png", &s, "", type, nullptr, nullptr, {}, "",
                                 ""));
  EXPECT_EQ(type, "png");
  EXPECT_EQ(s.GetSize(), static_cast<int64_t>(ReadFileBytes(dir / "pic.png").size()));
  ExpectRefused("ftp://joe:wrong@" + host + "/pic.png");
  ExpectRefused("ftp://joe:se@cret@" + host + "/none.png");
}

TEST_F(URLTest, AbortFlagStopsTheTransfer) {
  std::atomic<bool> abort{true};
  TMemoryStream s;
  String type;
  EXPECT_FALSE(VXDownloadToStream(server->At("/pic.png"), &s, "", type, &abort, nullptr, {}, "", ""));
  // The same flag, cleared, lets the same call succeed, which shows that the flag caused the
  // refusal.
  abort = false;
  EXPECT_TRUE(VXDownloadToStream(server->At("/pic.png"), &s, "", type, &abort, nullptr, {}, "", ""));
  EXPECT_EQ(type, "png");
}

}  // namespace

TEST_F(URLTest, TricklingAndEndlessAnswersAreCutOffByTheSpeedAndTimeBounds) {
  // Each answer would run for half a minute; the bounds end them within about a second.
  VXURLTimeout = 30000;
  struct Case {
    const char* Path;
    TVXURLLimits Limits;
  };
  // /trickle sends 1 byte every 0.1 s, 10 a second and far below 1024. /steady sends 4096 every
  // 0.1 s, about 40960 a second, so the speed bound lets it pass and the 1500 has to end it.
  const Case cases[] = {
      {"/trickle", {1024, 1000, 0}},   // 10 bytes a second: too slow
      {"/steady", {1024, 1000, 1500}}, // fast enough, but longer than allowed in all
  };
  for (const Case& c : cases) {
    io.URLLimits = c.Limits;
    const int64_t ms = MillisecondsOf([&] { ExpectRefused(server->At(c.Path)); });
    // The lower bound shows that the answer was given its time and not refused at once; the upper
    // one lies far below the 30 seconds (300 * 0.1) it would last.
    EXPECT_GE(ms, 900) << c.Path;
    EXPECT_LT(ms, 8000) << c.Path;
  }
}

TEST_F(URLTest, AnAbortAskedForBeforeTheWorkerStartsIsKept) {
  // The abort arrives right after the hand-off, usually before the worker's load has
  // started: the load that starts later must not clear it and wait on a silent server.
  VXURLTimeout = 30000;
  // Repeated because the abort may fall before or after the worker's start, and the order can
  // differ from round to round.
  for (int round = 0; round < 10; ++round) {
    TVXBitmap target;
    TVistrelIO async(nullptr);
    async.AttachToBitmap(&target);
    async.AsyncMode = true;
    async.LoadFromFile(server->At("/silent"));
    async.SetAborting(true);
    const int64_t ms = MillisecondsOf([&] { async.WaitThreads(false); });
    EXPECT_LT(ms, 3000) << round;
    EXPECT_TRUE(async.GetAborting()) << round;
  }
}

TEST_F(URLTest, FreeingTheComponentCutsItsDownloadsOff) {
  VXURLTimeout = 30000;
  for (const char* path : {"/silent", "/trickle"}) {
    TVXBitmap target;
    auto async = std::make_unique<TVistrelIO>(nullptr);
    async->AttachToBitmap(&target);
    async->AsyncMode = true;
    async->LoadFromFile(server->At(path));
    // Gives the worker time to start. The thread count then shows that the download is still
    // running, without which a quick reset would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(async->GetThreadCount(), 1) << path;
    const int64_t ms = MillisecondsOf([&] { async.reset(); });
    EXPECT_LT(ms, 2000) << path;
    EXPECT_TRUE(target.IsEmpty()) << path;
  }
}

TEST_F(URLTest, ClearingAThumbnailViewWhileItsPicturesDownloadReturnsAtOnce) {
  VXURLTimeout = 30000;
  mviewtest::TMViewHost h(600, 130);
  TVistrelMView* v = h.View;
  for (int32_t i = 0; i < 6; ++i) {
    v->InsertImage(i);
    // Even cells get /silent and odd ones /trickle, so Clear has to cut off downloads that wait
    // for a first byte as well as ones with data coming in.
    v->SetImageFileName(i, server->At(i % 2 ? "/trickle" : "/silent"));
  }
  h.Paint();  // the visible cells ask for their pictures
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Without a pending load Clear would have nothing to cut off, and the time measured below would
  // say nothing.
  EXPECT_GT(v->GetPendingLoadCount(), 0);
  const int64_t ms = MillisecondsOf([&] { v->Clear(); });
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(v->GetPendingLoadCount(), 0);
}
