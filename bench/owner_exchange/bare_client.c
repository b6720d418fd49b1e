/* The owner exchange with nothing around it: connect to the loopback port, send the request
 * bytes as given, read the reply to the end of the stream and copy it to standard output.
 * Usage: bare_client PORT REQUEST_FILE */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static char buffer[1 << 20];

static int fail(const char *what) {
	perror(what);
	return 1;
}

int main(int argc, char **argv) {
	if (argc != 3) {
		fprintf(stderr, "usage: bare_client PORT REQUEST_FILE\n");
		return 2;
	}
	FILE *file = fopen(argv[2], "rb");
	if (!file) {
		return fail("open request");
	}
	size_t request_size = fread(buffer, 1, sizeof buffer, file);
	fclose(file);

	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in address = {0};
	address.sin_family = AF_INET;
	address.sin_port = htons((unsigned short)atoi(argv[1]));
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || connect(fd, (struct sockaddr *)&address, sizeof address) != 0) {
		return fail("connect");
	}
	for (size_t sent = 0; sent < request_size;) {
		ssize_t n = write(fd, buffer + sent, request_size - sent);
		if (n <= 0) {
			return fail("write");
		}
		sent += (size_t)n;
	}
	size_t received = 0;
	for (;;) {
		ssize_t n = read(fd, buffer + received, sizeof buffer - received);
		if (n < 0) {
			return fail("read");
		}
		if (n == 0 || (received += (size_t)n) == sizeof buffer) {
			break;
		}
	}
	close(fd);
	return fwrite(buffer, 1, received, stdout) == received ? 0 : 1;
}
