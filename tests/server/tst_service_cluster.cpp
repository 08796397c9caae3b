// tomely-service against a three-node Redis Cluster: every client's counters
// live on the node that owns their slot, and the service follows the
// cluster's redirections there instead of falling back to local limits.

#include "servicefixture.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace servicetest;

namespace {
QByteArray clientId(int n)
{
    return QByteArray("00000000-0000-4000-9000-") + QByteArray::number(n).rightJustified(12, '0');
}
// The key under which the service keeps a client's counters.
QByteArray counterKey(const QByteArray &client)
{
    return "tomely:{c:" + QCryptographicHash::hash(client, QCryptographicHash::Sha256).toHex().left(16) + "}";
}
} // namespace

class TestServiceCluster : public QObject
{
    Q_OBJECT

private:
    RedisServer m_nodes[3];
    FakeUpstream m_upstream;
    ServiceProcess m_service;
    QNetworkAccessManager m_nam;

    Answer ask(const QByteArray &client)
    {
        return post(m_nam, modelRequest(m_service.url("/v1/responses"), AppKey, client), responsesBody());
    }
    QByteArray metrics() { return get(m_nam, m_service.url("/metrics")).body; }

    // From the node's own line of CLUSTER NODES: "... myself,master ... 0-5460".
    static bool ownsSlot(const RedisServer &node, int slot)
    {
        for (const QByteArray &line : node.cli({"CLUSTER", "NODES"}).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 9 || !fields[2].contains("myself"))
                continue;
            for (qsizetype i = 8; i < fields.size(); ++i) {
                const QList<QByteArray> range = fields[i].split('-');
                const int first = range[0].toInt(), last = range.value(1, range[0]).toInt();
                if (slot >= first && slot <= last)
                    return true;
            }
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStringList addresses;
        for (RedisServer &node : m_nodes) {
            QVERIFY(node.start(0, {"--cluster-enabled", "yes", "--cluster-node-timeout", "5000"}));
            addresses << "127.0.0.1:" + QString::number(node.port());
        }
        QProcess create;
        create.setProcessChannelMode(QProcess::MergedChannels);
        create.start("redis-cli", QStringList{"--cluster", "create"} + addresses +
                                      QStringList{"--cluster-replicas", "0", "--cluster-yes"});
        QVERIFY(create.waitForFinished(30000));
        QVERIFY2(create.exitCode() == 0, create.readAll().constData());
        for (RedisServer &node : m_nodes)
            QTRY_VERIFY_WITH_TIMEOUT(node.cli({"CLUSTER", "INFO"}).contains("cluster_state:ok"), 20000);

        Settings settings = baseSettings(m_upstream, m_nodes[0]);
        settings.insert("limits.requests_per_day", "2");
        QVERIFY(m_service.start(settings));
        QTRY_COMPARE_WITH_TIMEOUT(get(m_nam, m_service.url("/healthz")).status, 200, 10000);
    }

    void cleanupTestCase()
    {
        if (QTest::currentTestFailed())
            qInfo("%s", m_service.output().right(4000).constData());
    }

    void limitsHoldOnEveryNode()
    {
        // One client whose counters live on each node (by slot).
        QList<QByteArray> clients(3);
        for (int n = 0; n < 200 && clients.contains(QByteArray()); ++n) {
            const QByteArray client = clientId(n);
            const int slot = m_nodes[0].cli({"CLUSTER", "KEYSLOT", counterKey(client)}).toInt();
            int owner = -1;
            for (int i = 0; i < 3 && owner < 0; ++i)
                if (ownsSlot(m_nodes[i], slot))
                    owner = i;
            if (owner >= 0 && clients[owner].isEmpty())
                clients[owner] = client;
        }
        QVERIFY(!clients.contains(QByteArray()));

        for (const QByteArray &client : clients) {
            QCOMPARE(ask(client).status, 200);
            QCOMPARE(ask(client).status, 200);
            const Answer third = ask(client);
            QCOMPARE(third.status, 429);
            QCOMPARE(QJsonDocument::fromJson(third.body)
                         .object()
                         .value("error")
                         .toObject()
                         .value("code")
                         .toString(),
                     "rate_limit_day");
        }
        // Counted in the cluster, on every node, without a single failed command.
        for (RedisServer &node : m_nodes)
            QVERIFY(node.cli({"DBSIZE"}).toInt() > 0);
        const QByteArray m = metrics();
        QVERIFY(m.contains("tomely_redis_errors_total 0\n"));
        QVERIFY(m.contains("tomely_local_limits 0\n"));
    }
};

QTEST_GUILESS_MAIN(TestServiceCluster)
#include "tst_service_cluster.moc"
