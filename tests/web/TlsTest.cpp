// TLS peers are verified: a server with a certificate no authority signed is
// refused during the handshake, and nothing is sent to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "RecordingServer.h"

#include "platform/http/HttpClient.h"
#include "platform/base/Text.h"

namespace {

// A one-connection TLS server on loopback with a fresh self-signed certificate.
class SelfSignedServer {
public:
    SelfSignedServer() {
        m_ctx = SSL_CTX_new(TLS_server_method());
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago to an hour ahead, so the dates give the client no ground for
        // refusal.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, and the signature below is made with the
        // certificate's own key. This makes it self-signed.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        SSL_CTX_use_certificate(m_ctx, cert);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        // The context holds its own references to both objects, so the local ones are released
        // here.
        X509_free(cert);
        EVP_PKEY_free(key);

        m_listen = webtest::ListenOnLoopback(4, m_port);
        m_thread = std::thread([this] { ServeOne(); });
    }
    ~SelfSignedServer() {
        // Nothing interrupts the thread; it ends by itself through the time limits in ServeOne. If
        // no client connects, this join takes up to five seconds. The context is freed last
        // because the thread uses it.
        m_thread.join();
        ::close(m_listen);
        SSL_CTX_free(m_ctx);
    }
    int port() const { return m_port; }
    bool Handshook() const { return m_handshook; }
    bool GotRequest() const { return m_gotRequest; }

private:
    void ServeOne() {
        pollfd wait{m_listen, POLLIN, 0};
        if (::poll(&wait, 1, 5000) != 1) return;
        int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) return;
        // Limits each receive of the handshake and of the read after it, so a silent client cannot
        // hold the thread for good.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            m_handshook = true;
            char buffer[512];
            // Becomes true only when decrypted data of the client arrives. Handshake messages and
            // alerts do not count.
            m_gotRequest = SSL_read(ssl, buffer, sizeof(buffer)) > 0;
        }
        // Freeing the SSL object leaves a descriptor set with SSL_set_fd open, so the socket is
        // closed separately.
        SSL_free(ssl);
        ::close(fd);
    }

    SSL_CTX* m_ctx = nullptr;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_handshook{false};
    std::atomic<bool> m_gotRequest{false};
};

}  // namespace

TEST(HttpClientTls, UntrustedCertificateIsRefused) {
    SelfSignedServer server;
    HttpLib::CHttpClientW client;
    client.SetTimeOut(3000);
    client.AddHeader(L"user_auth", L"{\"token\": \"never-sent\"}");
    try {
        // The call is expected to throw. If it returns, the delete frees the response and the
        // failure below is reported.
        delete client.RequestGet(Text::FromUtf8("https://127.0.0.1:" + std::to_string(server.port()) + "/x"),
                                 0);
        ADD_FAILURE() << "the untrusted server was accepted";
    } catch (const HttpLib::httpclientexceptionW& e) {
        // The exact code matters: a refused connection or a timeout would also throw, but would
        // not show that the certificate was the reason.
        EXPECT_EQ(60, e.GetErrorCode()) << Text::ToUtf8(e.GetErrorMsg());  // CURLE_PEER_FAILED_VERIFICATION
    }
    EXPECT_FALSE(server.GotRequest());
}
