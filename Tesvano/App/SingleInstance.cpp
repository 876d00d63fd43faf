/*
 * Keeps one running copy of the program per user and lets later launches pass their URLs to it. A
 * launch claims a private folder and an exclusive flock inside it; if another process holds that
 * lock, the launch hands its URLs over a local Unix socket instead. The message is a magic tag, a
 * big-endian count, then length-prefixed URLs: encode builds it, and Decoder parses it chunk by
 * chunk so the running side can feed bytes as they arrive. The running copy checks the peer's
 * user, decodes, asks the receiver to admit, and answers with a receipt byte. It delivers only
 * after the sender echoes that byte; a refusal byte, a drop or a timeout ends the hand-over
 * otherwise.
 */
#include "Tesvano/App/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Log/Log.h"

namespace tesvano {

namespace fs = std::filesystem;

namespace {

// Built on first call as a function-local static, so every use shares one logger.
const platform::Logger& log() {
    static const platform::Logger logger("Instance");
    return logger;
}

// Every message starts with these four bytes; Decoder rejects a stream at the first byte that
// differs.
constexpr std::string_view magic = "TSV1";

// Appends the value most significant byte first, so 0x00000102 becomes the bytes 00 00 01 02.
void putU32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// The inverse of putU32; the caller must make sure four bytes exist from `at`. The unsigned char
// cast keeps bytes of 0x80 and above from sign-extending into the result.
std::uint32_t getU32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Reads errno when called, so callers that close a descriptor first save errno and put it back
// before calling this.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A slow or silent client is dropped after this long.
constexpr int connectionTimeoutMs = 5000;

}  // namespace

namespace InstanceMessage {

// For {"ab"} this gives "TSV1", 00 00 00 01, 00 00 00 02, 'a', 'b': 14 bytes. Sizes are cast to 32
// bits without a check.
std::string encode(const std::vector<std::string>& urls) {
    std::string out(magic);
    putU32(out, static_cast<std::uint32_t>(urls.size()));
    for (const auto& url : urls) {
        putU32(out, static_cast<std::uint32_t>(url.size()));
        out += url;
    }
    return out;
}

// One-shot form for a whole buffer; an incomplete or invalid buffer yields its status and no URLs.
Decoded decode(std::string_view bytes) {
    Decoder decoder;
    const Status status = decoder.feed(bytes);
    if (status != Status::complete) {
        return {status, {}};
    }
    return {status, decoder.takeURLs()};
}

// Keeps its state across calls, so a message may arrive split anywhere. header_ gathers a partial
// magic or a partial 4-byte number. Once invalid, every later call stays invalid. received_ totals
// all bytes fed, so a whole message over maximumSize fails even if each piece is small.
Status Decoder::feed(std::string_view bytes) {
    if (status_ == Status::invalid) {
        return status_;
    }
    received_ += bytes.size();
    if (received_ > maximumSize) {
        return status_ = Status::invalid;
    }
    while (!bytes.empty()) {
        switch (stage_) {
            case Stage::magic: {
                const std::size_t take = std::min(bytes.size(), magic.size() - header_.size());
                header_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                // Compares against the matching prefix of the magic, so a wrong first byte fails
                // at once instead of after four bytes.
                if (header_ != magic.substr(0, header_.size())) {
                    return status_ = Status::invalid;
                }
                if (header_.size() == magic.size()) {
                    header_.clear();
                    stage_ = Stage::count;
                }
                break;
            }
            case Stage::count:
            case Stage::length: {
                const std::size_t take = std::min<std::size_t>(bytes.size(), 4 - header_.size());
                header_.append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                // A number split across chunks waits here for its remaining bytes on the next
                // call.
                if (header_.size() < 4) {
                    break;
                }
                const std::uint32_t value = getU32(header_, 0);
                header_.clear();
                if (stage_ == Stage::count) {
                    if (value > maximumCount) {
                        return status_ = Status::invalid;
                    }
                    urlsLeft_ = value;
                    // A count of zero completes the message at once, since no length follows.
                    stage_ = value == 0 ? Stage::done : Stage::length;
                } else {
                    if (value > maximumSize) {
                        return status_ = Status::invalid;
                    }
                    // The empty slot is added first so that a zero-length URL is still recorded,
                    // finished at once with no body stage.
                    urls_.emplace_back();
                    bytesLeft_ = value;
                    stage_ = Stage::body;
                    if (value == 0) {
                        finishURL();
                    }
                }
                break;
            }
            case Stage::body: {
                const std::size_t take = std::min<std::size_t>(bytes.size(), bytesLeft_);
                urls_.back().append(bytes.substr(0, take));
                bytes.remove_prefix(take);
                bytesLeft_ -= static_cast<std::uint32_t>(take);
                if (bytesLeft_ == 0) {
                    finishURL();
                }
                break;
            }
            // Any byte after a complete message makes the whole stream invalid.
            case Stage::done:
                return status_ = Status::invalid;
        }
    }
    // Bytes ending inside a header or body leave the status incomplete; only the done stage is
    // complete.
    status_ = stage_ == Stage::done ? Status::complete : Status::incomplete;
    return status_;
}

// urlsLeft_ is at least one here, since a count of zero never reaches the length stage.
void Decoder::finishURL() {
    --urlsLeft_;
    stage_ = urlsLeft_ == 0 ? Stage::done : Stage::length;
}

}  // namespace InstanceMessage

// Prefers XDG_RUNTIME_DIR when it is an absolute path to a directory owned by this user with no
// group or other write bit (022). Otherwise it uses the cache folder from XDG_CACHE_HOME, HOME or
// the password entry, each only if absolute.
fs::path SingleInstance::defaultFolder() {
    // Only a runtime folder that is this user's own: anything another user controls could
    // keep the program from starting.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 022) == 0) {
            return fs::path(runtime) / "tesvano";
        }
    }
    // Never a shared folder such as /tmp, where anybody could take the name first.
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        cache = fs::path(home) / ".cache";
    } else {
        passwd pw{};
        passwd* found = nullptr;
        std::array<char, 4096> buffer{};
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            cache = fs::path(found->pw_dir) / ".cache";
        } else {
            // With no usable home at all the result is /tesvano/instance.
            cache = "/";
        }
    }
    return cache / "tesvano" / "instance";
}

// Creates the parents, then the folder with mode 0700. lstat keeps a symlink from passing as the
// folder, which must be a directory owned by this user; wider modes are tightened. A lock held
// elsewhere is not an error: the object is still returned, holding descriptor -1.
std::expected<std::unique_ptr<SingleInstance>, std::string> SingleInstance::claim(
    const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(errnoText("Could not create " + folder.string()));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return std::unexpected(errnoText("Could not inspect " + folder.string()));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return std::unexpected(folder.string() + " is not a folder of this user");
    }
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return std::unexpected(errnoText("Could not restrict " + folder.string()));
    }
    auto fd = takeLock(folder);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(folder, *fd));
}

// Returns the locked descriptor, -1 when another process holds the lock, or an error. O_NOFOLLOW
// refuses a symlink at the lock path. The flock lasts until the descriptor is closed or the
// process ends.
std::expected<int, std::string> SingleInstance::takeLock(const fs::path& folder) {
    const fs::path lockPath = folder / "instance.lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return std::unexpected(errnoText("Could not open " + lockPath.string()));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return -1;
        }
        errno = error;
        return std::unexpected(errnoText("Could not lock " + lockPath.string()));
    }
    return fd;
}

// Closing lockFd_ frees the flock, which is what lets the next launch become primary.
SingleInstance::~SingleInstance() {
    if (server_ != nullptr) {
        server_->close();
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
    }
}

// One deadline covers connecting, sending and waiting for the answer, across every reconnect.
std::expected<SingleInstance::HandOver, std::string> SingleInstance::handOver(
    const std::vector<std::string>& urls, std::chrono::milliseconds timeout) {
    const std::string path = socketPath().string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof(address.sun_path)) {
        return std::unexpected("The socket path is too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string message = InstanceMessage::encode(urls);
    // A copy that is ending (killed a moment ago) may still take the connection and then drop
    // it unanswered: the launch starts over, and runs in its place once its lock is free.
    for (;;) {
        int fd = -1;
        for (;;) {
            fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return std::unexpected(errnoText("Could not make a socket"));
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
                break;
            }
            const int error = errno;
            ::close(fd);
            fd = -1;
            // Only a missing socket or a refused connection can mean "not listening yet"; any
            // other error fails at once.
            if (error != ENOENT && error != ECONNREFUSED) {
                errno = error;
                return std::unexpected(errnoText("Could not reach the running Tesvano at " + path));
            }
            // Nobody listens: the program that holds the lock may not listen yet, or it has
            // just ended and its lock goes with it a moment later.
            if (const auto lock = takeLock(folder_); lock && *lock >= 0) {
                lockFd_ = *lock;
                log().info("The running Tesvano has ended; this launch runs in its place");
                return HandOver::becamePrimary;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                errno = error;
                return std::unexpected(errnoText("Could not reach the running Tesvano at " + path));
            }
            // Retries every 50 ms until the deadline, checking both the socket and the lock each
            // round.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }

        std::size_t sent = 0;
        bool dropped = false;
        // Loops over partial sends and EINTR; MSG_NOSIGNAL turns a closed peer into EPIPE instead
        // of a SIGPIPE.
        while (sent < message.size() && !dropped) {
            const ssize_t n =
                ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EPIPE && errno != ECONNRESET) {
                const std::string failure = errnoText("Could not send to the running Tesvano");
                ::close(fd);
                return std::unexpected(failure);
            }
            // EPIPE or ECONNRESET mark the copy as gone rather than failing, so the outer loop may
            // reconnect.
            dropped = n < 0;
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }

        int ready = 0;
        pollfd p{fd, POLLIN, 0};
        // Waits only for the time left; an interrupted poll retries with the remaining time
        // recomputed, clamped at zero once the deadline passes.
        while (!dropped) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (ready >= 0 || errno != EINTR) {
                break;
            }
        }
        char answer = 0;
        // One byte is read only when poll reported data; otherwise got stays -1.
        const ssize_t got = dropped || ready <= 0 ? -1 : ::recv(fd, &answer, 1, 0);
        // Ended without a word: the copy that took the connection is gone.
        dropped = dropped || (ready > 0 && got <= 0);
        // Confirming is what lets the message run: without it the running program withdraws it.
        const bool confirmed = got == 1 && answer == InstanceMessage::receipt &&
                               ::send(fd, &InstanceMessage::receipt, 1, MSG_NOSIGNAL) == 1;
        ::close(fd);
        // Confirmed means the receipt byte arrived and was echoed back in full.
        if (confirmed) {
            return HandOver::delivered;
        }
        // The running copy refused the URLs because its receiver declined them; nothing was
        // delivered.
        if (got == 1 && answer == InstanceMessage::refusal) {
            return std::unexpected(
                "The running Tesvano has too many commands waiting and refused these; nothing "
                "was done. Try again later");
        }
        // A copy that vanished mid hand-over is retried from a new connection while time remains.
        if (dropped && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        return std::unexpected(
            "The running Tesvano did not confirm the hand-over in time; it was withdrawn and "
            "will not run");
    }
}

// Admits every message and sets no withdraw callback.
std::expected<void, std::string> SingleInstance::listen(
    std::function<void(std::vector<std::string>)> onMessage) {
    Receiver receiver;
    receiver.admit = [](const std::vector<std::string>&) { return true; };
    receiver.deliver = std::move(onMessage);
    return listen(std::move(receiver));
}

// Requires the lock. UserAccessOption limits the socket to this user, and accept checks the peer's
// uid as well.
std::expected<void, std::string> SingleInstance::listen(Receiver receiver) {
    if (!isPrimary()) {
        return std::unexpected("Another Tesvano is running");
    }
    receiver_ = std::move(receiver);
    const QString path = QString::fromStdString(socketPath().string());
    // We hold the lock, so whatever socket lies there was left by a process that is gone.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        return std::unexpected("Could not listen on " + socketPath().string() + ": " +
                               server_->errorString().toStdString());
    }
    // Each burst of pending connections is handled by accept.
    connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
    return {};
}

namespace {

// One hand-over as the running program sees it.
struct Connection {
    // reading until the decoder completes, awaitingConfirmation after the receipt is written, done
    // after delivery, refusal, withdrawal or abort.
    enum class Stage { reading, awaitingConfirmation, done };
    Stage stage = Stage::reading;
    InstanceMessage::Decoder decoder;
    std::vector<std::string> urls;  // admitted, until confirmed or withdrawn
};

}  // namespace

// Takes every pending connection in one call; each gets its own Connection state shared by its
// handlers.
void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        ucred peer{};
        socklen_t length = sizeof(peer);
        const int fd = static_cast<int>(socket->socketDescriptor());
        // SO_PEERCRED gives the connecting process's uid; a failed query is treated like another
        // user.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::getuid()) {
            log().error("Refused a hand-over from another user");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        // Parented to the socket, so it is deleted with it.
        auto* timeout = new QTimer(socket);
        timeout->setSingleShot(true);
        // Once admitted, the message runs only if its sender confirmed; whatever the sender
        // sent before it went away or the time ran out is read first.
        const auto settle = [this, socket, connection](bool ending) {
            // Acts only while awaiting confirmation. With `ending` false and no receipt yet, it
            // waits for more bytes.
            if (connection->stage != Connection::Stage::awaitingConfirmation) {
                return;
            }
            const QByteArray answer = socket->readAll();
            // The receipt byte anywhere in the reply counts as confirmation.
            if (answer.contains(InstanceMessage::receipt)) {
                connection->stage = Connection::Stage::done;
                socket->disconnectFromServer();
                if (receiver_.deliver) {
                    receiver_.deliver(std::move(connection->urls));
                }
            } else if (ending) {
                connection->stage = Connection::Stage::done;
                log().error("Withdrew a hand-over whose sender gave up waiting");
                if (receiver_.withdraw) {
                    receiver_.withdraw(connection->urls);
                }
            }
        };
        // On expiry a message still unconfirmed is withdrawn through settle before the socket is
        // aborted.
        connect(timeout, &QTimer::timeout, socket, [socket, connection, settle] {
            settle(true);
            if (connection->stage == Connection::Stage::reading) {
                log().error("Dropped a hand-over that did not finish");
            }
            connection->stage = Connection::Stage::done;
            socket->abort();
        });
        // First gives the sender five seconds to finish sending; restarted below to give five more
        // for the confirmation.
        timeout->start(connectionTimeoutMs);
        // A disconnect while awaiting confirmation withdraws the message unless the receipt came
        // with it.
        connect(socket, &QLocalSocket::disconnected, socket, [socket, settle] {
            settle(true);
            socket->deleteLater();
        });
        connect(
            socket, &QLocalSocket::readyRead, this, [this, socket, connection, timeout, settle] {
                if (connection->stage == Connection::Stage::awaitingConfirmation) {
                    settle(false);
                    return;
                }
                if (connection->stage == Connection::Stage::done) {
                    // Drains stray bytes so they do not pile up unread.
                    socket->readAll();  // after the message: nothing more is read
                    return;
                }
                const QByteArray chunk = socket->readAll();
                const auto status = connection->decoder.feed(
                    std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
                if (status == InstanceMessage::Status::incomplete) {
                    return;
                }
                if (status == InstanceMessage::Status::invalid) {
                    log().error("Dropped a hand-over that is not ours");
                    connection->stage = Connection::Stage::done;
                    socket->abort();
                    return;
                }
                connection->urls = connection->decoder.takeURLs();
                // When the receiver declines, a refusal byte replaces the receipt and the URLs are
                // dropped.
                if (receiver_.admit && !receiver_.admit(connection->urls)) {
                    log().error("Refused a hand-over: too many commands are waiting");
                    connection->stage = Connection::Stage::done;
                    std::vector<std::string>().swap(connection->urls);  // nothing of it stays
                    socket->write(&InstanceMessage::refusal, 1);
                    socket->flush();
                    socket->disconnectFromServer();
                    return;
                }
                // The stage changes before the receipt is written, so a confirmation arriving next
                // is handled by settle.
                connection->stage = Connection::Stage::awaitingConfirmation;
                socket->write(&InstanceMessage::receipt, 1);
                socket->flush();
                timeout->start(connectionTimeoutMs);
            });
    }
}

}  // namespace tesvano
