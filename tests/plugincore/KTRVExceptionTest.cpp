/*
 * Checks that the plug-ins' exception classes behave like the rest of the Poco exception family.
 * One table holds a factory and two type checks for each class, and the first test puts every
 * entry through the same steps: reading its texts, cloning it and rethrowing it. The other tests
 * take single classes to cover the remaining constructors, nested causes, copying, assignment and
 * the choice between sibling catch clauses.
 */
#include "plugincore/KTRVException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// One row of the table, with the concrete type hidden behind functions so that a single loop can
// test every class.
struct ExceptionKind {
    const char* expectedName;
    // Hands out a new object that the caller must delete; the test puts it straight into a
    // unique_ptr.
    std::function<Poco::Exception*(const std::string&, int)> make;
    std::function<bool(const Poco::Exception&)> isExactly;
    // Raised as the concrete class, caught as the concrete class.
    std::function<bool(const Poco::Exception&)> catchesBack;
};

// Fixes T inside the three lambdas, which is why the row itself needs no template parameter.
template <typename T>
ExceptionKind kind(const char* name) {
    return {name, [](const std::string& msg, int code) -> Poco::Exception* { return new T(msg, code); },
            [](const Poco::Exception& e) { return typeid(e) == typeid(T); },
            [](const Poco::Exception& e) {
                try {
                    // A class that merely inherited rethrow() would throw its parent's type here,
                    // miss the handler for T and end in the catch-all, giving false.
                    e.rethrow();
                } catch (const T&) {
                    return true;
                } catch (...) {
                }
                return false;
            }};
}

// A class added to the family needs a row here to be covered by the loop.
const std::vector<ExceptionKind>& kinds() {
    static const std::vector<ExceptionKind> all = {
        kind<KTRVException>("KTRVException"),
        kind<CSNetworkException>("NetworkException"),
        kind<CSNetworkExceptionV2>("NetworkExceptionV2"),
        kind<CSDataException>("DataException"),
        kind<CSAPIException>("APIException"),
        kind<CSConfigException>("ConfigException"),
        kind<CSDeviceException>("DeviceException"),
    };
    return all;
}

TEST(KTRVExceptionTest, EachClassHasItsNameCodeMessageAndKeepsItsTypeThroughCloneAndRethrow) {
    for (const auto& k : kinds()) {
        SCOPED_TRACE(k.expectedName);
        std::unique_ptr<Poco::Exception> original(k.make("folder could not be made", 151));
        EXPECT_STREQ(k.expectedName, original->name());
        EXPECT_EQ("folder could not be made", original->message());
        EXPECT_EQ(151, original->code());
        EXPECT_EQ(std::string(k.expectedName) + ": folder could not be made", original->displayText());
        EXPECT_STREQ(typeid(*original).name(), original->className());

        // clone() also returns an object the caller owns. Comparing typeid shows that the copy was
        // not cut down to a parent class.
        std::unique_ptr<Poco::Exception> copy(original->clone());
        EXPECT_TRUE(k.isExactly(*copy));
        EXPECT_EQ(original->displayText(), copy->displayText());
        EXPECT_EQ(151, copy->code());

        EXPECT_TRUE(k.catchesBack(*original));
        // Every class is a Poco exception and (apart from the base) a KTRVException.
        bool caughtAsBase = false;
        try {
            original->rethrow();
        } catch (const KTRVException& e) {
            caughtAsBase = true;
            EXPECT_STREQ(k.expectedName, e.name());
        } catch (...) {
        }
        EXPECT_TRUE(caughtAsBase);
    }
}

TEST(KTRVExceptionTest, ConstructorsFollowThePocoFamily) {
    // Without a message the display text is the bare name, with no colon after it.
    CSConfigException codeOnly(407);
    EXPECT_EQ(407, codeOnly.code());
    EXPECT_EQ("", codeOnly.message());
    EXPECT_EQ("ConfigException", codeOnly.displayText());

    // The two texts are joined with a colon and a space.
    CSConfigException joined("Exception in parsing file", "Settings.xml", 407);
    EXPECT_EQ("Exception in parsing file: Settings.xml", joined.message());

    CSConfigException defaulted("no code");
    EXPECT_EQ(0, defaulted.code());

    Poco::IOException cause("disk said no", 5);
    // The cause is kept with its own type, so its name is still Poco's "I/O error" after wrapping.
    CSDeviceException wrapped("could not create folder", cause, 151);
    ASSERT_NE(nullptr, wrapped.nested());
    EXPECT_EQ("disk said no", wrapped.nested()->message());
    EXPECT_STREQ("I/O error", wrapped.nested()->name());

    CSDeviceException copy(wrapped);
    ASSERT_NE(nullptr, copy.nested());
    EXPECT_NE(wrapped.nested(), copy.nested());  // a copy, not shared
    EXPECT_EQ("disk said no", copy.nested()->message());

    CSDeviceException assigned(1);
    assigned = wrapped;
    EXPECT_EQ(151, assigned.code());
    EXPECT_EQ("could not create folder", assigned.message());
}

TEST(KTRVExceptionTest, SiblingClassesAreNotCaughtForEachOther) {
    bool wrongCatch = false;
    bool rightCatch = false;
    try {
        // Handlers are tried in order, so the sibling comes first: if V2 derived from
        // CSNetworkException, that handler would take it.
        throw CSNetworkExceptionV2(357);
    } catch (const CSNetworkException&) {
        wrongCatch = true;
    } catch (const CSNetworkExceptionV2&) {
        rightCatch = true;
    }
    EXPECT_FALSE(wrongCatch);
    EXPECT_TRUE(rightCatch);
}

}  // namespace
