#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class KTServiceSettings;
class KTResult;
class KTAuthenticationManager;
class KTOAuthFlowStarter;
class QLabel;
class QWidget;

// The OAuth flows' result: the values the service granted (token, secret,
// verifier, frob...), or nothing when the grant failed.
using KTOAuthResult = std::optional<std::map<std::string, std::string>>;

// The verdicts of a sign-in test, sent on the main thread. All optional.
class KTAuthenticationDelegate {
public:
    virtual ~KTAuthenticationDelegate() = default;
    // The service answered: accepted or refused.
    virtual void managerDidAuthenticate(KTAuthenticationManager* manager, bool accepted) {
        (void)manager;
        (void)accepted;
    }
    // No connection, or the test failed for another reason (always false).
    virtual void managerHasInternet(KTAuthenticationManager* manager, bool hasInternet) {
        (void)manager;
        (void)hasInternet;
    }
    // The mail account signs in but has IMAP access switched off.
    virtual void didIMAPDisbaled(KTAuthenticationManager* manager) { (void)manager; }
    // End of an OAuth test.
    virtual void managerDidAuthenticateWith(KTAuthenticationManager* manager, const KTOAuthResult& result) {
        (void)manager;
        (void)result;
    }
};

// What an OAuth flow reports to the manager that started it.
class KTOAuthDelegate {
public:
    virtual ~KTOAuthDelegate() = default;
    virtual void oAuthController(KTOAuthFlowStarter* oAuthManager, const KTOAuthResult& result) {
        (void)oAuthManager;
        (void)result;
    }
};

// Starts the OAuth flow of a record (Twitter or Flickr, by the record's
// service name) and reports to its delegate; made by the application, so
// the manager does not depend on the flows.
class KTOAuthFlowStarter {
public:
    virtual ~KTOAuthFlowStarter() = default;
    virtual void setDelegate(KTOAuthDelegate* delegate) = 0;
    virtual void authenticateWithOAuth(const std::shared_ptr<KTServiceSettings>& service) = 0;
    virtual void cancelAuthentication() {}
};

// Tests the sign-in data of a service before a page saves them. A user name
// and password go to the service's plug-in on a worker thread of their own,
// whose one verdict comes back to the delegate on the main thread (the
// worker waits until it was handled); an OAuth record goes to the OAuth
// flow. The worker keeps the manager alive until the verdict is delivered,
// so the page may let go of it; the page clears the delegate when it goes.
class KTAuthenticationManager : public KTOAuthDelegate, public std::enable_shared_from_this<KTAuthenticationManager> {
public:
    using OAuthFactory = std::function<std::unique_ptr<KTOAuthFlowStarter>()>;

    KTAuthenticationManager() = default;
    ~KTAuthenticationManager() override;

    KTAuthenticationDelegate* delegate() const { return m_pDelegate; }
    // Main thread only.
    void setDelegate(KTAuthenticationDelegate* delegate) { m_pDelegate = delegate; }

    // Returns at once; the verdict follows on the main thread.
    void authenticateService(const std::shared_ptr<KTServiceSettings>& service);
    void oAuthenticate(const std::shared_ptr<KTServiceSettings>& service);
    void oAuthController(KTOAuthFlowStarter* oAuthManager, const KTOAuthResult& result) override;
    // Stops an OAuth flow that is still waiting (Flickr's polling); a
    // credential test always ends with its verdict.
    void cancelAuthentication();

    // Where the OAuth flows come from: the application's KTOAuthManager
    // unless another maker is set (empty: back to it).
    static void setOAuthFactory(OAuthFactory factory);
    KTOAuthFlowStarter* oAuthManager() const { return m_pKTOAuthManager.get(); }

    // The accepted rule: the service answered (status 1) with a token
    // longer than 10 characters.
    static bool isAccepted(const KTResult& result);

private:
    // On the worker thread.
    void authenticate(std::shared_ptr<KTServiceSettings> service);
    // On the main thread.
    void authenticationDoneWithResult(const std::optional<KTResult>& result);
    void noInternetConnection();
    void IMAPDisableMessage();

    KTAuthenticationDelegate* m_pDelegate = nullptr;
    std::unique_ptr<KTOAuthFlowStarter> m_pKTOAuthManager;
};

// The small pop-up shown while a sign-in test runs: "testing the connection
// to <service>".
class KTAuthConnectionController : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 110;

    explicit KTAuthConnectionController(const std::string& serviceName);
    ~KTAuthConnectionController() override;

    QWidget* view() const { return m_view; }
    QLabel* servicenameText() const { return m_pServicenameText; }
    QLabel* testingConnectionText() const { return m_pTestingConnectionText; }
    const std::string& serviceName() const { return m_pServiceName; }

    void initializeAllStaticStrings();

private:
    QPointer<QWidget> m_view;
    QLabel* m_pServicenameText = nullptr;
    QLabel* m_pTestingConnectionText = nullptr;
    std::string m_pServiceName;
};
