// SPDX-License-Identifier: MIT
// A loopback HTTP(S) server for one test (tests/support/http-fixture.py under
// python3): routes map a path to a file of the test's folder with its type
// and status. Started by the constructor, stopped by the destructor.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace nbtest {

class HTTPServer {
public:
    struct Route {
        Route(std::string path, std::string file, std::string type, int status = 200,
              std::string disposition = {})
            : path(std::move(path)), file(std::move(file)), type(std::move(type)), status(status),
              disposition(std::move(disposition)) {}
        std::string path;
        std::string file;
        std::string type;
        int status = 200;
        std::string disposition;
    };

    // Serves `routes` from `folder`; with a certificate and key, over TLS.
    HTTPServer(const std::string& folder, const std::vector<Route>& routes,
               const std::string& certificate = {}, const std::string& key = {})
        : m_folder(QString::fromStdString(folder)) {
        QJsonObject table;
        for (const Route& route : routes) {
            QJsonObject entry{{"file", QString::fromStdString(route.file)},
                              {"type", QString::fromStdString(route.type)},
                              {"status", route.status}};
            if (!route.disposition.empty())
                entry.insert("disposition", QString::fromStdString(route.disposition));
            table.insert(QString::fromStdString(route.path), entry);
        }
        QFile file(m_folder + "/routes.json");
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QJsonDocument(table).toJson());
        file.close();
        QStringList arguments{QString::fromLatin1(NB_HTTP_FIXTURE_SCRIPT), m_folder};
        if (!certificate.empty())
            arguments << "--tls" << QString::fromStdString(certificate) << QString::fromStdString(key);
        m_process.start("python3", arguments);
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(10000))
            return;
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT "))
            m_port = line.mid(5).toInt();
    }
    ~HTTPServer() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    // 0 when the server did not start.
    int port() const { return m_port; }
    // "127.0.0.1:<port>".
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    // How often the path was asked for.
    int hits(const std::string& path) const {
        QFile file(m_folder + "/hits.json");
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return QJsonDocument::fromJson(file.readAll()).object().value(QString::fromStdString(path)).toInt();
    }

private:
    QString m_folder;
    QProcess m_process;
    int m_port = 0;
};

} // namespace nbtest
