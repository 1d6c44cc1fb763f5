// Stream servers on the loopback interface that serve the demo scene, for tests of network
// sources: an RTSP server (gst-rtsp-server; raw RTP video, so the pictures arrive unchanged, or
// H.264 or H.265 as IP cameras send them) and an HTTP server of Motion JPEG
// (multipart/x-mixed-replace, as network cameras serve it).
// Each runs on threads of its own and can be stopped and started again on the same port, as
// a camera that drops off the network and comes back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// What the RTSP server sends: the pictures as they are, or coded by x264enc / x265enc.
enum class RtspVideo { Raw, H264, H265 };

class RtspDemoServer {
public:
    RtspDemoServer(int width, int height, RtspVideo video = RtspVideo::Raw);
    ~RtspDemoServer();   // Stop
    RtspDemoServer(const RtspDemoServer&) = delete;
    RtspDemoServer& operator=(const RtspDemoServer&) = delete;

    // Serves "/demo" on the port (0: a free one, kept for later starts). False on failure.
    bool Start(int port = 0);
    // Closes every session and the listening socket.
    void Stop();
    int Port() const { return m_port; }
    // rtsp://[userinfo@]127.0.0.1:port/demo
    std::string Uri(const std::string& userinfo = {}) const;

    struct Impl;

private:
    int m_width, m_height;
    RtspVideo m_video;
    int m_port = 0;
    std::unique_ptr<Impl> m_impl;
};

class MjpegHttpServer {
public:
    // frames: how many demo frames to encode (served over and over at 15 per second).
    MjpegHttpServer(int width, int height, int frames = 30);
    ~MjpegHttpServer();
    MjpegHttpServer(const MjpegHttpServer&) = delete;
    MjpegHttpServer& operator=(const MjpegHttpServer&) = delete;

    // Before Start: every client gets this one body of the content type instead of the pictures,
    // as a web server serves a file.
    void ServeBody(std::vector<uint8_t> body, std::string contentType);

    // Before Start: every request is answered "401 Unauthorized" (Basic), whatever user name
    // and password it carries, as a camera answers a wrong password.
    void RefuseEveryLogin() { m_refuseLogin = true; }

    bool Start(int port = 0);
    void Stop();
    int Port() const { return m_port; }
    std::string Uri() const;   // http://127.0.0.1:port/video.mjpg
    // Frames sent so far, to every client.
    uint64_t FramesSent() const { return m_sent.load(); }
    // While covered, every client gets a black picture in place of the scene, as from a camera
    // whose lens is covered. Any time.
    void Cover(bool covered);
    // The JPEG pictures served, in their order.
    const std::vector<std::vector<uint8_t>>& Pictures() const { return m_jpegs; }

private:
    void Serve();
    void ServeClient(int fd);

    std::vector<std::vector<uint8_t>> m_jpegs;
    std::vector<uint8_t> m_body;
    std::string m_bodyType;   // empty: the pictures are served
    bool m_refuseLogin = false;
    int m_port = 0;
    int m_listen = -1;
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_sent{0};
    int m_width = 0, m_height = 0;
    std::vector<uint8_t> m_black;          // made by the first Cover(true), before m_covered is set
    std::atomic<bool> m_covered{false};
    std::thread m_thread;
    std::vector<std::thread> m_clients;
};

// Writes the demo scene's frames 0..count-1 as a Motion JPEG AVI at fps frames a second; false on
// failure.
bool WriteDemoClip(const std::string& path, int width, int height, int count, int fps);
// The same frames through encoder and muxer, a gst-launch fragment such as "x264enc ! mp4mux",
// fed I420; false on failure (an element missing, the encoder refusing the size).
bool WriteDemoVideo(const std::string& path, int width, int height, int count, int fps, const std::string& encodeAndMux);
