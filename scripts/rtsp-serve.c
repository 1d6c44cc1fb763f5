/* A loopback RTSP server for scripts/measure-cpu.sh: serves the launch line given at
 * rtsp://127.0.0.1:PORT/stream to every client from one shared pipeline.
 *   cc rtsp-serve.c $(pkg-config --cflags --libs gstreamer-rtsp-server-1.0) -o rtsp-serve
 *   ./rtsp-serve PORT "( videotestsrc is-live=true ! x265enc ! rtph265pay name=pay0 pt=96 )" */
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT LAUNCH\n", argv[0]);
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    GstRTSPServer* server = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(server, argv[1]);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, argv[2]);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    gst_rtsp_mount_points_add_factory(mounts, "/stream", factory);
    g_object_unref(mounts);
    if (gst_rtsp_server_attach(server, NULL) == 0) {
        fprintf(stderr, "cannot listen on port %s\n", argv[1]);
        return 1;
    }
    g_main_loop_run(loop);
    return 0;
}
