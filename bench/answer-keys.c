/* The terminal's share of a timed T pass, alone: bench/first-sector-test runs this in keldron's
 * place, in the same pseudo-terminal, with the same keys. It answers each key at once with what
 * keldron shows at its end (the question, the menu prompt, the last line of a pass), and does
 * nothing else, so its time is what the key's way in and the prompt's way out cost: a cost that
 * every interactive program timed this way pays and the floor, timed in the bench's own process,
 * does not. */
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

static void Say(const char* Text) {
    size_t Count = strlen(Text);
    while (Count > 0) {
        ssize_t Written = write(1, Text, Count);
        if (Written <= 0) return;
        Text += Written;
        Count -= (size_t)Written;
    }
}

int main(void) {
    static const char Prompt[] = "Enter option (D,L,V,T,A, or Q): ";
    struct termios Modes;
    if (tcgetattr(0, &Modes) == 0) {
        cfmakeraw(&Modes);
        tcsetattr(0, TCSANOW, &Modes);
    }
    Say("Continue (Y/N)? ");
    for (;;) {
        struct pollfd Ready = {0, POLLIN, 0};
        if (poll(&Ready, 1, 10000) != 1) return 1;
        char Keys[64];
        ssize_t Count = read(0, Keys, sizeof Keys);
        if (Count <= 0) return 1;
        for (ssize_t Index = 0; Index < Count; Index++) {
            if (Keys[Index] == 'Y') Say(Prompt);
            /* One write: the least a pass can show, so that no more is taken from keldron's time. */
            if (Keys[Index] == 'T') Say("Writing back first sector ..... Done\r\nEnter option (D,L,V,T,A, or Q): ");
            if (Keys[Index] == 'Q') return 0;
        }
    }
}
