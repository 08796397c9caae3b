// tomely-service against a three-node Redis Cluster: every client's counters
// live on the node that owns their slot, and the service follows the
// cluster's redirections there instead of falling back to local limits.

#include "servicefixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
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
    static QString errorCode(const Answer &a)
    {
        return QJsonDocument::fromJson(a.body).object().value("error").toObject().value("code").toString();
    }
    int slotOf(const QByteArray &client) const
    {
        return m_nodes[0].cli({"CLUSTER", "KEYSLOT", counterKey(client)}).toInt();
    }
    int ownerOf(int slot) const
    {
        for (int i = 0; i < 3; ++i)
            if (ownsSlot(m_nodes[i], slot))
                return i;
        return -1;
    }
    // A client not used before whose counters live on the node.
    QByteArray clientOn(int node)
    {
        for (; m_nextClient < 100000; ++m_nextClient) {
            const QByteArray client = clientId(m_nextClient);
            if (ownerOf(slotOf(client)) == node) {
                ++m_nextClient;
                return client;
            }
        }
        return {};
    }
    int m_nextClient = 1000;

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
            // Full coverage off: a node that is down leaves the others serving their slots.
            QVERIFY(node.start(0, {"--cluster-enabled", "yes", "--cluster-node-timeout", "5000",
                                   "--cluster-require-full-coverage", "no"}));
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

    void slotMigrationKeepsTheCounts()
    {
        const QByteArray client = clientOn(1);
        QVERIFY(!client.isEmpty());
        QCOMPARE(ask(client).status, 200);
        QCOMPARE(ask(client).status, 200);
        const int slot = slotOf(client);
        RedisServer &from = m_nodes[1];
        RedisServer &to = m_nodes[2];
        const QString fromId = QString::fromUtf8(from.cli({"CLUSTER", "MYID"}));
        const QString toId = QString::fromUtf8(to.cli({"CLUSTER", "MYID"}));
        QCOMPARE(to.cli({"CLUSTER", "SETSLOT", QString::number(slot), "IMPORTING", fromId}), "OK");
        QCOMPARE(from.cli({"CLUSTER", "SETSLOT", QString::number(slot), "MIGRATING", toId}), "OK");
        // While the slot is on its way, the counts are where they were.
        const Answer during = ask(client);
        QCOMPARE(during.status, 429);
        QCOMPARE(errorCode(during), "rate_limit_day");
        // The keys move without a clash...
        const QList<QByteArray> keys =
            from.cli({"CLUSTER", "GETKEYSINSLOT", QString::number(slot), "100"}).split('\n');
        QVERIFY(!keys.isEmpty() && !keys.first().isEmpty());
        QStringList migrate{"MIGRATE", "127.0.0.1", QString::number(to.port()), "", "0", "5000", "KEYS"};
        for (const QByteArray &key : keys)
            migrate << QString::fromUtf8(key.trimmed());
        QCOMPARE(from.cli(migrate), "OK");
        for (RedisServer &node : m_nodes)
            QCOMPARE(node.cli({"CLUSTER", "SETSLOT", QString::number(slot), "NODE", toId}), "OK");
        // ...and go on counting where they are now.
        const Answer after = ask(client);
        QCOMPARE(after.status, 429);
        QCOMPARE(errorCode(after), "rate_limit_day");
        QCOMPARE(ownerOf(slot), 2);
        QVERIFY(metrics().contains("tomely_local_limits 0\n"));
    }

    void aDownNodeAffectsOnlyItsSlots()
    {
        // Node 0 is the one configured; node 2 goes away.
        const QByteArray live = clientOn(1);
        const QByteArray gone = clientOn(2);
        QVERIFY(!live.isEmpty() && !gone.isEmpty());
        QCOMPARE(ask(live).status, 200); // 1 of 2, in Redis
        m_nodes[2].kill();
        // Answered locally meanwhile (2 a day there too), never refused for the node.
        QCOMPARE(ask(gone).status, 200);
        // For a while longer than the service's retries (every 200 ms):
        // the service stays on shared limits, and says once what is away.
        QElapsedTimer clock;
        clock.start();
        int samples = 0;
        while (clock.elapsed() < 3000 || samples < 10) {
            const Answer health = get(m_nam, m_service.url("/healthz"));
            QCOMPARE(health.status, 200);
            QCOMPARE(QJsonDocument::fromJson(health.body).object().value("limits").toString(), "redis");
            QVERIFY(metrics().contains("tomely_local_limits 0\n"));
            (void)ask(gone);
            ++samples;
        }
        // The live node still counts its clients: this one's second and last.
        QCOMPARE(ask(live).status, 200);
        QCOMPARE(errorCode(ask(live)), "rate_limit_day");
        const QByteArray log = m_service.output();
        QCOMPARE(log.count("unreachable"), 1);
        QVERIFY2(log.contains(QByteArray::number(m_nodes[2].port())), log.right(2000).constData());
        QCOMPARE(log.count("answers again"), 0);
    }
};

QTEST_GUILESS_MAIN(TestServiceCluster)
#include "tst_service_cluster.moc"
