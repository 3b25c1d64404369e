// The origin strip as a person reads it: whose site the page is on, in a window of any width.
// Runs on the offscreen platform.

#include "webview/originstrip.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

class OriginStripTest : public ::testing::Test
{
protected:
    OriginStripTest()
    {
        auto *column = new QVBoxLayout(&window);
        column->addWidget(strip);
        column->addWidget(new QWidget, 1);
        window.resize(kWidth, 300);
        window.show();
    }

    // The label that names the host: the one read out as the host itself.
    QLabel *hostLabel(const QString &host) const
    {
        for (QLabel *label : strip->findChildren<QLabel *>()) {
            if (label->accessibleName() == host)
                return label;
        }
        return nullptr;
    }

    void show(const QString &host)
    {
        strip->showSite(QUrl(QStringLiteral("https://") + host + QStringLiteral("/authorize")));
        QTest::qWait(20);
    }

    static constexpr int kWidth = 480;
    QWidget window;
    OriginStrip *strip = new OriginStrip;
};

TEST_F(OriginStripTest, AShortHostIsShownWholeWithItsRegistrableDomainInBold)
{
    const QString host = QStringLiteral("login.example.co.uk");
    show(host);
    QLabel *label = hostLabel(host);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), "login.<b>example.co.uk</b>");
}

TEST_F(OriginStripTest, ALongHostNeitherWidensTheWindowNorPushesItsSiteOutOfView)
{
    // A host that starts as another site's and whose own registrable domain comes after
    // hundreds of characters: the window keeps its width, the host's end is what stays in
    // view, and only its start gives way.
    QString host = QStringLiteral("login.example.com");
    for (const char letter : {'a', 'b', 'c'})
        host += QLatin1Char('.') + QString(60, QLatin1Char(letter));
    host += QStringLiteral(".evil.example");
    show(host);
    EXPECT_EQ(window.width(), kWidth);
    QLabel *label = hostLabel(host);
    ASSERT_NE(label, nullptr);
    const QString shown = label->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".<b>evil.example</b>"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("login.example.com"))) << shown.toStdString();
    EXPECT_LE(label->sizeHint().width(), label->width()) << shown.toStdString();

    // Room enough again, the whole host comes back.
    show(QStringLiteral("login.example.com"));
    EXPECT_EQ(hostLabel(QStringLiteral("login.example.com"))->text().toStdString(),
              "login.<b>example.com</b>");
}

} // namespace
